/*
 * Builds mock displays and matching EDID bytes from one set of stored properties. Options start
 * from defaults, are adjusted through fields or chained setters, and are then copied into a
 * Monitor by mock(). The frame sits behind a lock, and copying it takes that lock briefly.
 */
#include "tessa_monitor/mock.h"

#include "tessa_edid/edid.h"
#include "tessa_monitor/monitors.h"

namespace tessa_monitor::mock {

MockOptions::MockOptions() : MockOptions(1920, 1080) {}

// The frame starts at the origin with the pixel size as its extent, so 1920x1080 spans 0,0 to
// 1920,1080. Changing pixel_resolution afterwards does not move the frame.
MockOptions::MockOptions(std::size_t width, std::size_t height)
    : vendor_info{"Tessaron", 1, 1, 1, 2023},
      readable_name("Mocked Monitor"),
      pixel_resolution{width, height},
      dimensions{500, 350},
      coords_(ScreenFrame{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}) {}

MockOptions MockOptions::with_pixel_res(std::size_t width, std::size_t height) { return MockOptions(width, height); }

Monitor MockOptions::mock(std::shared_ptr<platform::coregraphics::DisplayList> list) const {
  // The initializers are positional and must follow the member order of MockMonitor. The frame is
  // copied here, so later update_coords calls on these options do not reach the mock.
  return Monitor(MockMonitor{logical_resolution, vendor_info, readable_name, pixel_resolution, refresh_rate,
                             dimensions, coords_, id, rotation, std::move(list)});
}

std::vector<std::uint8_t> MockOptions::edid() const {
  // Logical resolution, frame, id and rotation are not passed on, so changing them leaves the
  // bytes the same.
  return mock_edid(vendor_info, readable_name, pixel_resolution, refresh_rate, dimensions);
}

MockOptions MockOptions::screen_coord(ScreenFrame frame) && {
  // The frame is set before the move, so the returned object carries it. Callable only on an
  // rvalue: chain it on a temporary or use std::move.
  coords_.set(frame);
  return std::move(*this);
}

MockOptions MockOptions::vendor_info_with(monitor::VendorInfo info) && {
  vendor_info = std::move(info);
  return std::move(*this);
}

std::vector<std::uint8_t> mock_edid(const monitor::VendorInfo& vendor, const std::string& name, IntSize pixels,
                                    double refresh_rate, IntSize dimensions) {
  namespace base = tessa_edid::blocks::base;
  tessa_edid::Edid e;
  e.base.manufacturer_id = vendor.vendor_id;
  e.base.manufacturer_product_code = vendor.product_id;
  e.base.serial_number = vendor.serial;
  e.base.manufacture_week = vendor.week;
  e.base.manufacture_year = vendor.year;
  e.base.edid_version = {1, 4};
  e.base.disp_parameters.video_input_param = base::display_parameters::Digital{8, 5};
  // EDID's basic size fields are in whole centimetres, so integer division drops the rest: 355 mm
  // becomes 35. The detailed timing below receives the full millimetres.
  e.base.disp_parameters.horz_screen_cm = dimensions.width / 10;
  e.base.disp_parameters.vert_screen_cm = dimensions.height / 10;
  e.base.disp_parameters.gamma = 0.0;
  e.base.disp_parameters.features = 0;
  // The name descriptor and Dummy padding keep the block a conforming EDID 1.4.
  e.base.add_descriptors({base::descriptor::DetailedTimingDescriptor{
                              static_cast<std::uint32_t>(pixels.width), static_cast<std::uint32_t>(pixels.height),
                              refresh_rate, static_cast<std::uint32_t>(dimensions.width),
                              static_cast<std::uint32_t>(dimensions.height)},
                          base::descriptor::Name{name}});
  return e.generate_bytes();
}

}  // namespace tessa_monitor::mock
