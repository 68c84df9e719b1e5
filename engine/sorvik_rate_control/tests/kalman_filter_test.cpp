// The Kalman filter: its model, predict and update in their order, the two setters, and the
// dimension checks that end the process.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "sorvik_rate_control/rate_state_machine/kalman_filter.h"

namespace sorvik_rate_control::rate_state_machine {
namespace {

constexpr std::array<double, 4> kZero{};

Matrix square(std::vector<double> rowMajor) { return Matrix(4, 4, std::move(rowMajor)); }
Matrix diagonal(double a, double b, double c, double d) {
  return square({a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, d});
}
Matrix identity() { return diagonal(1, 1, 1, 1); }
Matrix transitionFor(double dt) { return square({1, dt, 0, 0, 0, 1, 0, 0, 0, 0, 1, dt, 0, 0, 0, 1}); }

void expectNear(const Matrix& actual, const Matrix& expected, double tolerance, const std::string& what) {
  ASSERT_EQ(actual.rows(), expected.rows()) << what;
  ASSERT_EQ(actual.cols(), expected.cols()) << what;
  for (std::size_t r = 0; r < actual.rows(); ++r) {
    for (std::size_t c = 0; c < actual.cols(); ++c) {
      EXPECT_NEAR(actual.at(r, c), expected.at(r, c), tolerance) << what << " at (" << r << ", " << c << ")";
    }
  }
}

struct Members {
  Matrix transition, control, observation, stateEstimate, covariance, processNoise, measurementNoise, gain;
  explicit Members(const KalmanFilter& f)
      : transition(f.transition()),
        control(f.control()),
        observation(f.observation()),
        stateEstimate(f.stateEstimate()),
        covariance(f.covariance()),
        processNoise(f.processNoise()),
        measurementNoise(f.measurementNoise()),
        gain(f.gain()) {}
};

TEST(KalmanFilter, TwoArgumentModel) {
  const KalmanFilter f(1'024'000, 0.005);
  EXPECT_EQ(f.transition(), transitionFor(0.005));
  EXPECT_EQ(f.control(), diagonal(0, 0, 1, 1));
  EXPECT_EQ(f.observation(), identity());
  // Twice the initial throughput, and the initial throughput as its rate.
  EXPECT_EQ(f.stateEstimate(), Matrix::column({2'048'000, 1'024'000, 0, 0}));
  EXPECT_EQ(f.covariance(), identity());
  EXPECT_EQ(f.processNoise(), diagonal(0.01, 0.01, 0.01, 0.01));
  EXPECT_EQ(f.measurementNoise(), diagonal(0.01, 0.01, 0.01, 0.01));
  EXPECT_TRUE(f.gain().empty());
}

TEST(KalmanFilter, OtherConstructors) {
  const KalmanFilter empty;
  for (const Matrix& m : {empty.transition(), empty.control(), empty.observation(), empty.stateEstimate(),
                          empty.covariance(), empty.processNoise(), empty.measurementNoise(), empty.gain()}) {
    EXPECT_TRUE(m.empty());
  }

  const Matrix a(2, 2, {1, 2, 3, 4}), b(2, 1, {5, 6}), h(1, 2, {7, 8}), x = Matrix::column({9, 10}),
      p(2, 2, {11, 12, 13, 14}), q(2, 2, {15, 16, 17, 18}), r(1, 1, {19});
  const Members given(KalmanFilter(a, b, h, x, p, q, r));
  EXPECT_EQ(given.transition, a);
  EXPECT_EQ(given.control, b);
  EXPECT_EQ(given.observation, h);
  EXPECT_EQ(given.stateEstimate, x);
  EXPECT_EQ(given.covariance, p);
  EXPECT_EQ(given.processNoise, q);
  EXPECT_EQ(given.measurementNoise, r);
  EXPECT_TRUE(given.gain.empty());
}

TEST(KalmanFilter, PredictWithZeroControl) {
  KalmanFilter f(1'024'000, 0.005);
  f.predict(kZero);
  EXPECT_EQ(f.stateEstimate(), Matrix::column({2'053'120, 1'024'000, 0, 0}));
  // A·Aᵀ + 0.01·I for A = transitionFor(0.005).
  const double dt = 0.005;
  expectNear(f.covariance(),
             square({1 + dt * dt + 0.01, dt, 0, 0, dt, 1.01, 0, 0, 0, 0, 1 + dt * dt + 0.01, dt, 0, 0, dt, 1.01}),
             1e-9, "P");
  EXPECT_TRUE(f.gain().empty());
}

TEST(KalmanFilter, PredictAddsTheControlThroughB) {
  KalmanFilter f(1000, 0.5);
  const std::array<double, 4> u{100, 200, 3, 4};
  f.predict(u);
  // B = diag(0, 0, 1, 1): only the latency entries take the control.
  EXPECT_EQ(f.stateEstimate(), Matrix::column({2000 + 0.5 * 1000, 1000, 3, 4}));
}

// Before any predict the constructor's x and P are used: with H = P = I the gain is P·(R + P)⁻¹.
TEST(KalmanFilter, UpdateBeforePredict) {
  struct Case {
    const char* name;
    std::array<double, 4> noise;
  };
  const Case cases[] = {{"constructor noise", {0.01, 0.01, 0.01, 0.01}},
                        {"the state machine's noise", {0.01, 0.01, 0.1, 0.1}}};
  const std::array<double, 4> z{2'000'000, 1'000'000, 0.004, 0.001};
  const std::array<double, 4> x0{2'048'000, 1'024'000, 0, 0};
  for (const Case& c : cases) {
    KalmanFilter f(1'024'000, 0.005);
    f.updateMeasurementNoise(c.noise[0], c.noise[1], c.noise[2], c.noise[3]);
    f.update(z);
    std::array<double, 4> k{}, x{}, p{};
    for (int i = 0; i < 4; ++i) {
      k[i] = 1 / (1 + c.noise[i]);
      x[i] = x0[i] + k[i] * (z[i] - x0[i]);
      p[i] = 1 - k[i];
    }
    expectNear(f.gain(), diagonal(k[0], k[1], k[2], k[3]), 1e-12, std::string(c.name) + ": K");
    expectNear(f.stateEstimate(), Matrix::column({x[0], x[1], x[2], x[3]}), 1e-6, std::string(c.name) + ": x");
    expectNear(f.covariance(), diagonal(p[0], p[1], p[2], p[3]), 1e-12, std::string(c.name) + ": P");
  }
}

// S = P here, whose leading entry is 0: only a pivoting decomposition inverts it.
TEST(KalmanFilter, UpdateInvertsWithPartialPivoting) {
  const Matrix swap = square({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  const Matrix zero = diagonal(0, 0, 0, 0);
  KalmanFilter f(identity(), zero, identity(), Matrix::column({0, 0, 0, 0}), swap, zero, zero);
  const std::array<double, 4> z{1, 2, 3, 4};
  f.update(z);
  expectNear(f.gain(), identity(), 1e-12, "K");
  expectNear(f.stateEstimate(), Matrix::column({1, 2, 3, 4}), 1e-12, "x");
  expectNear(f.covariance(), zero, 1e-12, "P");
}

// P := (I − K·H)·P exactly: an asymmetric covariance stays asymmetric.
TEST(KalmanFilter, UpdateDoesNotSymmetrise) {
  const Matrix p = square({2, 1, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  const Matrix zero = diagonal(0, 0, 0, 0);
  KalmanFilter f(identity(), zero, identity(), Matrix::column({0, 0, 0, 0}), p, zero, identity());
  f.update(kZero);
  // For the upper block [[2, 1], [0, 2]]: K = P·(P + I)⁻¹ = [[2/3, 1/9], [0, 2/3]], and (I − K)·P the same.
  expectNear(f.gain(), square({2. / 3, 1. / 9, 0, 0, 0, 2. / 3, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5}), 1e-12, "K");
  expectNear(f.covariance(), square({2. / 3, 1. / 9, 0, 0, 0, 2. / 3, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5}), 1e-12,
             "P");
}

TEST(KalmanFilter, EachSetterTouchesOnlyItsMatrix) {
  struct Case {
    const char* name;
    std::function<void(KalmanFilter&)> set;
    Matrix Members::*changed;
    Matrix expected;
  };
  const Case cases[] = {
      {"updateTimeStep", [](KalmanFilter& f) { f.updateTimeStep(0.25); }, &Members::transition, transitionFor(0.25)},
      {"updateMeasurementNoise clears the off-diagonal", [](KalmanFilter& f) { f.updateMeasurementNoise(1, 2, 3, 4); },
       &Members::measurementNoise, diagonal(1, 2, 3, 4)},
  };
  const Matrix full = square(std::vector<double>(16, 0.5));
  for (const Case& c : cases) {
    // Every member distinct and filled, the gain included.
    KalmanFilter f(transitionFor(0.005), diagonal(0, 0, 1, 1), identity(), Matrix::column({1, 2, 3, 4}),
                   identity(), diagonal(0.02, 0.02, 0.02, 0.02), full);
    f.predict(kZero);
    f.update(std::array<double, 4>{2, 3, 4, 5});
    const Members before(f);
    c.set(f);
    const Members after(f);
    EXPECT_EQ(after.*c.changed, c.expected) << c.name;
    for (Matrix Members::*m : {&Members::transition, &Members::control, &Members::observation,
                               &Members::stateEstimate, &Members::covariance, &Members::processNoise,
                               &Members::measurementNoise, &Members::gain}) {
      if (m != c.changed) {
        EXPECT_EQ(after.*m, before.*m) << c.name;
      }
    }
  }
}

TEST(KalmanFilterDeathTest, DimensionMismatchesEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::array<double, 3> three{};
  EXPECT_DEATH(
      {
        KalmanFilter f(1000, 0.005);
        f.predict(three);
      },
      "matrix check failed");
  EXPECT_DEATH(
      {
        KalmanFilter f(1000, 0.005);
        f.update(three);
      },
      "matrix check failed");
  EXPECT_DEATH(
      {
        KalmanFilter f;
        f.predict(kZero);
      },
      "matrix check failed");
  // The update step's identity is 4×4: a 2-entry model does not fit it.
  EXPECT_DEATH(
      {
        const Matrix i2(2, 2, {1, 0, 0, 1});
        KalmanFilter f(i2, i2, i2, Matrix::column({0, 0}), i2, i2, i2);
        f.update(std::array<double, 2>{1, 2});
      },
      "matrix check failed");
}

}  // namespace
}  // namespace sorvik_rate_control::rate_state_machine
