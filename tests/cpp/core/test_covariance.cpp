// Covariance pieces that Python cannot reach: the code/name tables, the idw
// and nugget kernels of make_kernel, the text form of a list and the
// process-wide tabulated kernels.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <atomic>
#include <chrono>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "core/covariance.hpp"

namespace kestrune {
namespace {

TEST(CovarianceCodes, NamesAndCodesRoundTripAndUnknownsAreNugget) {
  const std::pair<const char*, int> names[] = {
      {"spherical", 1}, {"gaussian", 2}, {"exponential", 3}, {"idw", 5}, {"nugget", 4},
      {"Spherical", 4}, {"spherical ", 4}, {"", 4},
  };
  for (const auto& [name, code] : names) EXPECT_EQ(parse_cov_type(name), code) << name;
  EXPECT_EQ(cov_type_name(Covariance::Type(1)), "spherical");
  EXPECT_EQ(cov_type_name(Covariance::Type(5)), "idw");
  EXPECT_EQ(cov_type_name(Covariance::Type(4)), "nugget");
  EXPECT_EQ(cov_type_name(Covariance::Type(9)), "nugget");
  EXPECT_EQ(cov_type_name(Covariance::Type(-3)), "nugget");
}

TEST(CovarianceCodes, MakeKernelGivesThePlainKernelOfItsCode) {
  const Kernel idw = make_kernel(Covariance::IDW);
  EXPECT_EQ(idw(1e-7), 1000000.0);
  EXPECT_DOUBLE_EQ(idw(1e-6), 1e12);
  EXPECT_DOUBLE_EQ(idw(2.0), 0.25);
  for (int code : {4, 0, 9}) {
    const Kernel nugget = make_kernel(Covariance::Type(code));
    EXPECT_EQ(nugget(1e-9), 1.0);
    EXPECT_EQ(nugget(1e-8), 0.0);
    EXPECT_EQ(nugget(std::nan("")), 0.0);
  }
  EXPECT_EQ(make_kernel(Covariance::SPHERICAL)(0.5), 0.3125);
  EXPECT_EQ(make_kernel(Covariance::GAUSSIAN)(0.5), std::exp(-0.75));
  EXPECT_EQ(make_kernel(Covariance::EXPONENTIAL)(0.5), std::exp(-1.5));
}

TEST(CovarianceText, EveryElementIsFollowedByAComma) {
  const Ellipsoid e(100, 50, 10, 30, 20, 10);
  std::ostringstream one;
  one << std::vector<Covariance>{Covariance::spherical(0.5, e)};
  EXPECT_EQ(one.str(), "[{sill:0.5,anisotropy:" + e.to_string() + ",type:spherical},]");

  std::ostringstream two;
  two << std::vector<Covariance>{Covariance::gaussian(1.0 / 3.0, e), Covariance::nugget(2)};
  EXPECT_EQ(two.str(), "[{sill:0.333333,anisotropy:" + e.to_string() + ",type:gaussian},{sill:2,anisotropy:" +
                           Ellipsoid(1, 1, 1, 0, 0, 0).to_string() + ",type:nugget},]");

  std::ostringstream empty;
  empty << std::vector<Covariance>{};
  EXPECT_EQ(empty.str(), "[]");
}

TEST(KernelTable, ValuesAtTheSystemResolution) {
  const int n = 2000000;
  const Ellipsoid e(10, 10, 10, 90, 0, 0);
  const Kernel gaussian = get_kernel(Covariance::gaussian(1, e), n);
  EXPECT_EQ(gaussian(0.25), std::exp(-0.1875));
  EXPECT_EQ(gaussian(0.25 + 4e-7), std::exp(-0.1875));  // a step function inside the table
  EXPECT_EQ(gaussian(-0.25), std::exp(-0.1875));
  EXPECT_EQ(gaussian(1.0), std::exp(-3.0));
  EXPECT_EQ(gaussian(1e10), 0.0);
  EXPECT_TRUE(std::isnan(gaussian(std::nan(""))));
  EXPECT_EQ(get_kernel(Covariance::exponential(1, e), n)(0.25), std::exp(-0.75));
  const Kernel spherical = get_kernel(Covariance::spherical(1, e), n);
  EXPECT_EQ(spherical(0.5), 0.3125);
  EXPECT_EQ(spherical(1.0), 0.0);
  EXPECT_EQ(spherical(std::numeric_limits<double>::infinity()), 0.0);
}

TEST(KernelTable, FilledFromTheCodesOwnKernelWhateverTheCovariancesKernel) {
  // A structure labelled gaussian but carrying another kernel must neither
  // fill the gaussian table with its kernel nor read anything but gaussian.
  const Covariance odd(Covariance::GAUSSIAN, 1, Ellipsoid(), [](double) { return 42.0; });
  for (int n : {777, 778}) {
    const Kernel first = get_kernel(odd, n);
    const Kernel later = get_kernel(Covariance::gaussian(1, Ellipsoid()), n);
    const double expected = gaussian_kernel(std::floor(0.3 * n) / n);
    EXPECT_EQ(first(0.3), expected);
    EXPECT_EQ(later(0.3), expected);
  }
  // Other codes are not tabulated: the structure's own kernel is handed back.
  EXPECT_EQ(get_kernel(Covariance(Covariance::IDW, 1, Ellipsoid(), [](double) { return 42.0; }), 777)(0.3), 42.0);
}

TEST(KernelTable, KernelsHandedOutEarlierSurviveAReplacement) {
  const Covariance cov = Covariance::spherical(1, Ellipsoid());
  const Kernel fine = get_kernel(cov, 1000);
  const Kernel coarse = get_kernel(cov, 10);  // replaces the table of code 1
  EXPECT_EQ(fine(0.2505), spherical_kernel(0.25));
  EXPECT_EQ(coarse(0.2505), spherical_kernel(0.2));
  const Kernel closed = get_kernel(cov, 0);  // no table: the closed form everywhere
  EXPECT_EQ(closed(0.2505), 0.0);
}

TEST(KernelTable, ConcurrentRequestsAtChangingResolutionsReadWholeTables) {
  const Covariance cov = Covariance::exponential(1, Ellipsoid());
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const int n = 100 + 50 * ((i + t) % 3);
        const Kernel k = get_kernel(cov, n);
        for (double h : {0.0, 0.3, 0.999})
          if (k(h) != exponential_kernel(std::floor(h * n) / n)) ++failures[t];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(KernelTable, AChildForkedWhileATableIsBuiltBuildsTablesOfItsOwn) {
#if defined(__SANITIZE_ADDRESS__)
  // The builder allocates outside the tables' lock, and AddressSanitizer's
  // allocator takes no lock across fork: a child forked inside one of those
  // allocations would hang on the sanitizer's lock, not on ours.
  GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe with other threads allocating";
#endif
  // Another thread builds large tables one after another, so that it holds
  // the tables' lock most of the time; each child builds one of its own. A
  // child that inherited the lock held would wait for it for ever: it ends
  // itself by an alarm, and the test sees the signal. The builder pauses
  // briefly between tables: a mutex is not fair, and a thread that takes it
  // again at once can keep the fork waiting for minutes.
  keep_kernel_tables_across_forks();
  const Covariance cov = Covariance::gaussian(1, Ellipsoid());
  std::atomic<bool> stop{false};
  std::thread builder([&] {
    for (int i = 0; !stop.load(); ++i) {
      get_kernel(cov, 200000 + (i % 2));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int hung = 0, failed = 0;
  for (int f = 0; f < 20; ++f) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      const Kernel k = get_kernel(cov, 1000 + f);
      _exit(k(0.0) == 1.0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
      ++hung;
      break;
    }
    if (WEXITSTATUS(status) != 0) ++failed;
  }
  stop = true;
  builder.join();
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(failed, 0);
}

TEST(CovarianceComputer, NonNegativeResolutionsUseTheTables) {
  const Covariance odd(Covariance::GAUSSIAN, 2, Ellipsoid(), [](double) { return 42.0; });
  const std::vector<Covariance> covs{odd, Covariance::nugget(0.5)};
  const Vector3d lag(0.3, 0, 0);
  EXPECT_EQ(create_cov_computer(covs, -1)(lag), 84.0);
  EXPECT_DOUBLE_EQ(create_cov_computer(covs, 0)(lag), 2 * gaussian_kernel(0.3));
  EXPECT_DOUBLE_EQ(create_cov_computer(covs, 0)(Vector3d::Zero()), 2.5);
}

}  // namespace
}  // namespace kestrune
