// The desktop's geometry records in double precision, as the object layer's geometry functions
// and the state-store bridge take them. Plain values.
#pragma once

namespace framework::foundation {

struct CGPoint {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const CGPoint&) const = default;
};

struct CGSize {
  double width = 0.0;
  double height = 0.0;
  bool operator==(const CGSize&) const = default;
};

struct CGRect {
  CGPoint origin;
  CGSize size;
  bool operator==(const CGRect&) const = default;
};

}  // namespace framework::foundation
