// The linear Kalman filter that smooths each link measurement into the 4-entry state
// [throughput, throughput rate, latency, latency rate] of the rate state machine.
//
// Not locked: its owner calls it from one thread. A vector or matrix whose dimensions do not fit
// the model is a programming error and ends the process, in every build type.
#pragma once

#include <memory>
#include <span>

#include "sorvik_rate_control/rate_state_machine/matrix.h"

namespace sorvik_rate_control::rate_state_machine {

class KalmanFilter {
 public:
  // Every member empty.
  KalmanFilter();
  // The 4×4 model: A = [[1, dt, 0, 0], [0, 1, 0, 0], [0, 0, 1, dt], [0, 0, 0, 1]], B = diag(0, 0, 1, 1),
  // H = I, x = [2·t, t, 0, 0], P = I, Q = R = 0.01·I.
  KalmanFilter(double initialThroughput, double timeStep);
  // Copies of the given model; the gain stays empty until the first update.
  KalmanFilter(const Matrix& transition, const Matrix& control, const Matrix& observation, const Matrix& stateEstimate,
               const Matrix& covariance, const Matrix& processNoise, const Matrix& measurementNoise);
  KalmanFilter(const KalmanFilter&) = delete;
  KalmanFilter& operator=(const KalmanFilter&) = delete;
  ~KalmanFilter();

  // x := A·x + B·u; P := A·P·Aᵀ + Q.
  void predict(std::span<const double> control);
  // Innovation, its covariance S (inverted by LU with partial pivoting), gain, state and
  // covariance, in that order; P is not symmetrised. The state must have 4 entries.
  void update(std::span<const double> measurement);
  // Rewrites all of A for the new time step; nothing else changes.
  void updateTimeStep(double timeStep);
  // R := diag(r0, r1, r2, r3); nothing else changes.
  void updateMeasurementNoise(double r0, double r1, double r2, double r3);

  // Copies x into `out`, which must have as many entries.
  void copyStateEstimate(std::span<double> out) const;

  Matrix transition() const;
  Matrix control() const;
  Matrix observation() const;
  Matrix stateEstimate() const;
  Matrix covariance() const;
  Matrix processNoise() const;
  Matrix measurementNoise() const;
  Matrix gain() const;

 private:
  struct Model;
  std::unique_ptr<Model> model_;
};

}  // namespace sorvik_rate_control::rate_state_machine
