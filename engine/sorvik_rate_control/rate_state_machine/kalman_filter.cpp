// Eigen's dimension and index checks stay on in release builds too: a mismatch is a programming
// error that must end the process rather than read past a matrix. This file is the package's only
// user of Eigen, so the checked form is the one every instance is built with.
#include <cstdio>
#include <cstdlib>

namespace sorvik_rate_control::rate_state_machine::detail {
// Aborts instead of throwing, so no handler further up can carry on with a half-updated filter.
[[noreturn]] void matrixCheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: matrix check failed: %s\n", file, line, condition);
  std::abort();
}
}  // namespace sorvik_rate_control::rate_state_machine::detail
// Must stand before the Eigen include, because Eigen supplies its own eigen_assert only when none
// is defined. Both branches are void, and the leading :: finds the function from inside Eigen's
// namespaces.
#define eigen_assert(x) \
  ((x) ? static_cast<void>(0)  \
       : ::sorvik_rate_control::rate_state_machine::detail::matrixCheckFailed(#x, __FILE__, __LINE__))

#include <Eigen/Dense>

#include "sorvik_rate_control/rate_state_machine/kalman_filter.h"

namespace sorvik_rate_control::rate_state_machine {
namespace {

using Dense = Eigen::MatrixXd;
using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The map reads the row-major values in place; converting to the return type copies them, so the
// result does not depend on m. Values 1, 2, 3, 4 as 2×2 put 2 at (0, 1).
Dense toDense(const Matrix& m) {
  return Eigen::Map<const RowMajor>(m.rowMajor().data(), static_cast<Eigen::Index>(m.rows()),
                                    static_cast<Eigen::Index>(m.cols()));
}

Matrix toMatrix(const Dense& d) {
  // Sized first, because the map below writes into existing storage and cannot allocate. An empty
  // gain gives 0×0 with no values, which Matrix accepts.
  std::vector<double> values(static_cast<std::size_t>(d.size()));
  Eigen::Map<RowMajor>(values.data(), d.rows(), d.cols()) = d;
  return Matrix(static_cast<std::size_t>(d.rows()), static_cast<std::size_t>(d.cols()), std::move(values));
}

// A view without a copy: the span's data must outlive every expression that uses it.
Eigen::Map<const Eigen::VectorXd> asVector(std::span<const double> v) {
  return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// Each rate moves the entry before it: with dt = 0.001, a throughput of 500 and a rate of 1000
// predict 501.
Dense transitionFor(double dt) {
  Dense a = Dense::Identity(4, 4);
  a(0, 1) = dt;
  a(2, 3) = dt;
  return a;
}

}  // namespace

// Kept behind a pointer so the header needs no Eigen. The seven-matrix constructor fills the
// fields by position, so their order must match it.
struct KalmanFilter::Model {
  Dense transition;
  Dense control;
  Dense observation;
  Dense stateEstimate;
  Dense covariance;
  Dense processNoise;
  Dense measurementNoise;
  Dense gain;
};

KalmanFilter::KalmanFilter() : model_(std::make_unique<Model>()) {}

KalmanFilter::KalmanFilter(double initialThroughput, double timeStep) : model_(std::make_unique<Model>()) {
  Model& m = *model_;
  m.transition = transitionFor(timeStep);
  // The two zeros mean that the first two entries of a control vector have no effect.
  m.control = Eigen::Vector4d(0, 0, 1, 1).asDiagonal();
  m.observation = Dense::Identity(4, 4);
  m.stateEstimate = Eigen::Vector4d(2 * initialThroughput, initialThroughput, 0, 0);
  m.covariance = Dense::Identity(4, 4);
  m.processNoise = 0.01 * Dense::Identity(4, 4);
  m.measurementNoise = 0.01 * Dense::Identity(4, 4);
}

KalmanFilter::KalmanFilter(const Matrix& transition, const Matrix& control, const Matrix& observation,
                           const Matrix& stateEstimate, const Matrix& covariance, const Matrix& processNoise,
                           const Matrix& measurementNoise)
    : model_(std::make_unique<Model>(Model{toDense(transition), toDense(control), toDense(observation),
                                           toDense(stateEstimate), toDense(covariance), toDense(processNoise),
                                           toDense(measurementNoise), Dense()})) {}

// Defined here because unique_ptr can delete Model only where the type is complete.
KalmanFilter::~KalmanFilter() = default;

void KalmanFilter::predict(std::span<const double> control) {
  Model& m = *model_;
  m.stateEstimate = m.transition * m.stateEstimate + m.control * asVector(control);
  m.covariance = m.transition * m.covariance * m.transition.transpose() + m.processNoise;
}

void KalmanFilter::update(std::span<const double> measurement) {
  Model& m = *model_;
  // Taken before the state changes below; the Dense type forces evaluation here, where auto would
  // keep a lazy expression.
  const Dense innovation = asVector(measurement) - m.observation * m.stateEstimate;
  const Dense innovationCovariance = m.measurementNoise + m.observation * m.covariance * m.observation.transpose();
  // Weighs prediction against measurement: with H = I, a variance of 1 and noise of 0.01 give 1 /
  // 1.01 ≈ 0.99, nearly all measurement. This LU does not test for singularity, so the innovation
  // covariance must be invertible.
  m.gain = m.covariance * m.observation.transpose() * Eigen::PartialPivLU<Dense>(innovationCovariance).inverse();
  m.stateEstimate = m.stateEstimate + m.gain * innovation;
  // Needs the new gain and the old covariance. In the same example the variance falls from 1 to
  // about 0.0099.
  m.covariance = (Dense::Identity(4, 4) - m.gain * m.observation) * m.covariance;
}

void KalmanFilter::updateTimeStep(double timeStep) { model_->transition = transitionFor(timeStep); }

// A larger entry lowers the gain for that measurement, so the estimate follows it more slowly.
void KalmanFilter::updateMeasurementNoise(double r0, double r1, double r2, double r3) {
  model_->measurementNoise = Eigen::Vector4d(r0, r1, r2, r3).asDiagonal();
}

void KalmanFilter::copyStateEstimate(std::span<double> out) const {
  // A map cannot be resized, so a span of another length fails Eigen's size check.
  Eigen::Map<Eigen::VectorXd>(out.data(), static_cast<Eigen::Index>(out.size())) = model_->stateEstimate;
}

Matrix KalmanFilter::transition() const { return toMatrix(model_->transition); }
Matrix KalmanFilter::control() const { return toMatrix(model_->control); }
Matrix KalmanFilter::observation() const { return toMatrix(model_->observation); }
Matrix KalmanFilter::stateEstimate() const { return toMatrix(model_->stateEstimate); }
Matrix KalmanFilter::covariance() const { return toMatrix(model_->covariance); }
Matrix KalmanFilter::processNoise() const { return toMatrix(model_->processNoise); }
Matrix KalmanFilter::measurementNoise() const { return toMatrix(model_->measurementNoise); }
Matrix KalmanFilter::gain() const { return toMatrix(model_->gain); }

}  // namespace sorvik_rate_control::rate_state_machine
