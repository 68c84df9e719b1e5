// The file endpoint: the static status pages, served from one folder (the bundle's
// "Resources/vitals"). A URL naming a parent folder ("..") is refused without touching the file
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

// "../Resources/vitals" taken from the folder of the running executable.
std::filesystem::path vitals_folder_beside_executable();

}  // namespace sorvik_web_server
