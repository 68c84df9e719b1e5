// The record behind sorvik_appinfo_t: one application-information value, immutable once made.
#pragma once

#include "sorvik/app_info.h"
#include "tessa_identity/app_info.h"

struct sorvik_appinfo_t {
  tessa_identity::AppInfo info;
};
