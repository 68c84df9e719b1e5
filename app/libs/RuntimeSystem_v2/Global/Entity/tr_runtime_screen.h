// One display of the Mac (`TRRuntimeScreen`) and the list of them that "screen.all_screens" holds
// (`TRScreensRepository`, a bare JSON array). Detached values: changing one writes nothing until
// it is stored again. Screens compare by value over all five fields, so a rebuilt list equal to
// the stored one is no change. Not guarded; used on the thread that read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"
#include "framework/Foundation/geometry.h"
#include "framework/Runtime/qx_core_state_sync.h"
#include "sorvik_utils/json/value.h"

namespace app::runtime_system {

inline constexpr std::uint32_t kTRVexaScreenVendor = 2147483647;

class TRRuntimeScreen final : public framework::runtime::QXCoreJSONProperty {
 public:
  TRRuntimeScreen() = default;
  explicit TRRuntimeScreen(const sorvik_utils::json::Value& json);
  sorvik_utils::json::Value coreJSONObject() const override;

  std::uint32_t displayID = 0;
  std::optional<std::string> localizedName;
  framework::foundation::CGRect frame;
  std::uint32_t vendor = 0;
  bool isMirrored = false;

  // Same display id, name and vendor; frame and mirroring are not compared.
  bool isEqualToScreenProperty(const TRRuntimeScreen& other) const;
  bool isVexaScreen() const { return vendor == kTRVexaScreenVendor; }
  // All five fields.
  friend bool operator==(const TRRuntimeScreen& a, const TRRuntimeScreen& b) {
    return a.isEqualToScreenProperty(b) && a.frame == b.frame && a.isMirrored == b.isMirrored;
  }
};

class TRScreensRepository final : public framework::runtime::QXCoreJSONProperty {
 public:
  using ScreenPtr = std::shared_ptr<TRRuntimeScreen>;

  TRScreensRepository() = default;
  explicit TRScreensRepository(const sorvik_utils::json::Value& json);
  // Holds a copy of the list (the screens themselves are shared).
  explicit TRScreensRepository(std::vector<ScreenPtr> screens) : screens_(std::move(screens)) {}
  sorvik_utils::json::Value coreJSONObject() const override;

  const std::vector<ScreenPtr>& screens() const { return screens_; }
  void setScreens(std::vector<ScreenPtr> screens) { screens_ = std::move(screens); }
  const std::vector<ScreenPtr>& allObjects() const { return screens_; }
  std::size_t count() const { return screens_.size(); }
  ScreenPtr firstObject() const { return screens_.empty() ? nullptr : screens_.front(); }
  // The first screen equal in value, or kTRNotFound.
  std::size_t indexOfObject(const TRRuntimeScreen& screen) const;
  // The index must be below count().
  const ScreenPtr& objectAtIndex(std::size_t index) const { return screens_.at(index); }
  const ScreenPtr& operator[](std::size_t index) const { return screens_.at(index); }
  // Replaces the screen at `index`; index == count() appends.
  void setObject(ScreenPtr screen, std::size_t index);

  auto begin() const { return screens_.begin(); }
  auto end() const { return screens_.end(); }

  // Same length and screens equal in value position by position.
  friend bool operator==(const TRScreensRepository& a, const TRScreensRepository& b);

 private:
  std::vector<ScreenPtr> screens_;
};

}  // namespace app::runtime_system
