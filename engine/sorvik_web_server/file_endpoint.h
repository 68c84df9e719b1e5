// The file endpoint: the static status pages, served from one folder (the resources folder's
// "vitals"). A URL naming a parent folder ("..") is refused without touching the file
// system; only regular files whose resolved path lies inside the folder are served (a link out of
// it is not found); with a whitelist set, only the files it lists are served.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sorvik_web_server/endpoint.h"

namespace sorvik_web_server {

class FileEndpoint final : public WebServerEndpoint {
 public:
  FileEndpoint(std::string prefix, std::filesystem::path root);

  void set_path_whitelist(std::vector<std::string> names) { whitelist_ = std::move(names); }

  std::string endpoint() const override { return prefix_; }
  std::expected<Response, WebServerError> handle_request(const Request& request) override;

 private:
  std::filesystem::path root_;
  std::string prefix_;
  std::vector<std::string> whitelist_;
};

// The "vitals" folder of the program's resources (sorvik_utils/fs/resources.h).
std::filesystem::path vitals_folder();

}  // namespace sorvik_web_server
