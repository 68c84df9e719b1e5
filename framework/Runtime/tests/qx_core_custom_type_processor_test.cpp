// The custom geometry types' JSON forms, the type infos made from the engine's records, and the
// observer registrations' equality.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/Runtime/qx_core_custom_type_processor.h"
#include "framework/Runtime/qx_core_observer_info.h"
#include "framework/Runtime/qx_core_state_sync_type_info.h"
#include "platform/foundation/qx_error.h"

namespace framework::runtime {
namespace custom_type_test {

namespace json = sorvik_utils::json;
using foundation::CGPoint;
using foundation::CGRect;
using foundation::CGSize;

TEST(CustomTypeProcessor, GeometryJsonForms) {
  EXPECT_EQ(QXCoreCustomTypeProcessor::JSONForRect({{1, 2}, {3.5, 4}}),
            json::Value(json::Object{{"x", 1.0}, {"y", 2.0}, {"width", 3.5}, {"height", 4.0}}));
  // 0.1 has no exact binary form, so equality with the double 0.1 shows that writing a size keeps
  // double precision and does not pass through float.
  EXPECT_EQ(QXCoreCustomTypeProcessor::JSONForSize({0.1, 2}), json::Value(json::Object{{"width", 0.1}, {"height", 2.0}}));
  EXPECT_EQ(QXCoreCustomTypeProcessor::jsonForPointValue({-1, 0.5}), json::Value(json::Object{{"x", -1.0}, {"y", 0.5}}));

  // Integers read as numbers; a missing member or one of another kind reads 0.
  const json::Value mixed(json::Object{{"x", 0.1}, {"y", -3}, {"width", std::uint64_t{7}}, {"height", "tall"}});
  // Member by member: 0.1 stays a double, the signed -3 and the unsigned 7 convert to doubles, and
  // the text "tall" raises no error but gives height 0.
  EXPECT_EQ(QXCoreCustomTypeProcessor::rectForJSON(mixed), (CGRect{{0.1, -3}, {7, 0}}));
  EXPECT_EQ(QXCoreCustomTypeProcessor::valueRectForJSON(mixed), (CGRect{{0.1, -3}, {7, 0}}));
  // Reading a point narrows to float and widens again, so x comes back as about 0.10000000149,
  // where the rect readers above keep 0.1. The -3 is exact in both widths.
  EXPECT_EQ(QXCoreCustomTypeProcessor::valuePointForJSON(mixed), (CGPoint{static_cast<double>(0.1f), -3}));
  EXPECT_EQ(QXCoreCustomTypeProcessor::sizeForJSON(mixed), (CGSize{7, 0}));
  // An array has no named members, so it reads like an object that lacks both: a zero size and no
  // exception.
  EXPECT_EQ(QXCoreCustomTypeProcessor::sizeForJSON(json::Value(json::Array{})), CGSize{});
}

TEST(CustomTypeProcessor, TypeInfosFromEngineRecords) {
  // Mutable arrays, because the name in a SorvikType is a plain char* and a string literal does
  // not convert to that. They live until the test ends, so the records may point into them.
  char point[] = "sorvik_runtime::store::types::Point";
  char flags[] = "sorvik_runtime::store::workspace::AccessoryPositionFlags";
  char mode[] = "sorvik_runtime::store::drawing::InputMode";
  char other[] = "sorvik_runtime::store::types::Size";
  struct Case {
    SorvikType record;
    std::int32_t tag;
    std::optional<std::string> name;
  } cases[] = {
      {{SorvikTypeCustom, point}, SorvikTypeCustom, point},
      {{SorvikTypeCustom, flags}, SorvikTypeU32, std::nullopt},
      {{SorvikTypeCustom, mode}, SorvikTypeU32, std::nullopt},
      {{SorvikTypeCustom, other}, SorvikTypeCustom, other},
      {{SorvikTypeF32, nullptr}, SorvikTypeF32, std::nullopt},
      {{SorvikTypeString, other}, SorvikTypeString, std::nullopt},  // a name counts only for tag 0
  };
  for (const auto& c : cases) {
    const auto info = QXCoreStateSyncTypeInfo::typeInfoWithCoreType(c.record);
    // The tag can change on the way: the AccessoryPositionFlags and InputMode names turn a custom
    // record into SorvikTypeU32 and the name is dropped, while Point and Size stay custom and keep
    // theirs.
    EXPECT_EQ(info->sorvikType(), c.tag) << c.record.tag;
    EXPECT_EQ(info->coreTypeName(), c.name) << c.record.tag;
    EXPECT_EQ(info->objectClass(), nullptr);
  }
  EXPECT_EQ(QXCoreStateSyncTypeInfo::typeInfoWithTag(0, QXCoreStateSyncStructType::Rect)->description(),
            "<QXCoreStateSyncTypeInfo: type=0 class=nil structType=Rect>");
  EXPECT_EQ(QXCoreStateSyncTypeInfo::typeInfoWithTag(0, &typeid(CGSize))->description(),
            "<QXCoreStateSyncTypeInfo: type=0 class=framework::foundation::CGSize structType=Undefined>");
  EXPECT_EQ(structTypeName(static_cast<QXCoreStateSyncStructType>(3)), "");
}

TEST(CustomTypeProcessor, OnlyThePointConverts) {
  const auto point = QXCoreStateSyncTypeInfo::typeInfoWithCoreType(
      {SorvikTypeCustom, const_cast<char*>("sorvik_runtime::store::types::Point")});
  EXPECT_EQ(QXCoreCustomTypeProcessor::nativeObjectForCustomType(*point, json::Object{{"x", 2}, {"y", 0.5}}),
            (QXCoreValue{CGPoint{2, 0.5}}));
  EXPECT_EQ(QXCoreCustomTypeProcessor::jsonObjectForCustomType(*point, CGPoint{2, 0.5}),
            json::Value(json::Object{{"x", 2.0}, {"y", 0.5}}));
  // A value of the wrong kind for a supported type gives an empty result. The exception below is
  // for a type that has no conversion in either direction.
  EXPECT_EQ(QXCoreCustomTypeProcessor::jsonObjectForCustomType(*point, std::string("2,0.5")), std::nullopt);

  const auto size = QXCoreStateSyncTypeInfo::typeInfoWithCoreType(
      {SorvikTypeCustom, const_cast<char*>("sorvik_runtime::store::types::Size")});
  for (const bool toJson : {false, true}) {
    try {
      if (toJson) {
        QXCoreCustomTypeProcessor::jsonObjectForCustomType(*size, CGPoint{});
      } else {
        QXCoreCustomTypeProcessor::nativeObjectForCustomType(*size, json::Object{});
      }
      // Reached only if the call returns normally. Any exception other than NamedException passes
      // the handler and fails the test by itself.
      ADD_FAILURE() << "no exception";
    } catch (const platform::foundation::NamedException& exception) {
      EXPECT_EQ(exception.name(), "InvalidType");
      EXPECT_NE(exception.reason().find("sorvik_runtime::store::types::Size"), std::string::npos);
    }
  }
}

struct Silent final : QXCoreKeypathObserver {
  void keypathDidChange(const std::string&) override {}
};

TEST(CoreObserverInfo, EqualForTheSameObjectAndKeypath) {
  auto a = std::make_shared<Silent>();
  auto b = std::make_shared<Silent>();
  // Equality needs the same object and the same whole keypath: "drawing" and "drawing.pressure"
  // differ although one is a prefix of the other, and a second observer of the same class does not
  // match.
  const auto a_drawing = QXCoreObserverInfo::observerForObject(a, "drawing");
  EXPECT_EQ(a_drawing, QXCoreObserverInfo::observerForObject(a, "drawing"));
  EXPECT_FALSE(a_drawing == QXCoreObserverInfo::observerForObject(a, "drawing.pressure"));
  EXPECT_FALSE(a_drawing == QXCoreObserverInfo::observerForObject(b, "drawing"));
  EXPECT_NE(a_drawing.description().find("keypath=drawing>"), std::string::npos);
  // This was the only strong reference, so the object ends here. The description then printing
  // object=nil shows that a registration does not keep its observer alive.
  a.reset();
  // A gone observer still equals only its own registrations.
  EXPECT_FALSE(a_drawing == QXCoreObserverInfo::observerForObject(b, "drawing"));
  EXPECT_NE(a_drawing.description().find("object=nil"), std::string::npos);
}

}  // namespace custom_type_test
}  // namespace framework::runtime
