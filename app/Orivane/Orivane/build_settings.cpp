/*
 * Gathers values that ORIVANE_ macros fix at compile time into one settings record, returned by
 * value, so changing an endpoint, key, address or page means rebuilding.
 */
#include "app/Orivane/Orivane/app_environment.h"

namespace app::orivane {

QXBuildSettings build_settings() {
  return QXBuildSettings{
      .crashReportEndpoint = ORIVANE_CRASH_REPORT_ENDPOINT,
      .analyticsWriteKey = ORIVANE_ANALYTICS_WRITE_KEY,
      .supportAddress = ORIVANE_SUPPORT_ADDRESS,
      .feedbackAddress = ORIVANE_FEEDBACK_ADDRESS,
      .homePage = ORIVANE_HOME_PAGE,
      .downloadPages = {ORIVANE_DOWNLOAD_PAGE_1, ORIVANE_DOWNLOAD_PAGE_2, ORIVANE_DOWNLOAD_PAGE_3,
                        ORIVANE_DOWNLOAD_PAGE_4},
  };
}

}  // namespace app::orivane
