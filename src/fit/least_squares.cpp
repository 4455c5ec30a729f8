// The shared least-squares set-up, and the evaluation of its residual blocks
// ahead of Ceres: at each point Ceres is about to evaluate, the blocks are
// evaluated by the library's parallel loop into per-block caches, from which
// Ceres, on one thread, then takes them in block order. Each block's result
// depends only on the point, so neither the order of the loop nor its thread
// count (nor whether a problem too small to share out is evaluated ahead at
// all) can reach the fit's sums.
#include "fit/least_squares.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/parallel.hpp"
#include "core/threads.hpp"

namespace kestrune {

// Named rather than anonymous: LeastSquaresProblem, declared in the header,
// derives its team from AheadEvaluation.
namespace evaluation_team {

std::atomic<void (*)(TeamLock)> team_lock_fault{nullptr};

// A wake-up that a failing lock kept from its waiter is made up for by this
// time: the team's waits test their condition again after it.
constexpr auto kLostWakeUp = std::chrono::milliseconds(100);

// Evaluating ahead pays only for work that outweighs handing it out: waking
// the team's threads and taking blocks in turn, some microseconds per
// evaluation. A thread gets at least this many entries of residuals and
// Jacobians per evaluation, which the library's costs take 0.02 to 0.3 us
// each to give: 0.05 to 0.6 ms of work. The rule depends on the problem's
// sizes alone; the result depends on nothing here.
constexpr std::int64_t kWorkPerThread = std::int64_t{1} << 11;

// Entries per residual of a residual evaluation: one pass of automatic
// differentiation computes a residual and seven derivative lanes.
constexpr std::int64_t kResidualPass = 8;

// What a block's cache holds of the point it was last evaluated at, in the
// order of what an evaluation gives: residuals alone, or residuals and the
// Jacobians Ceres asks (a Jacobian evaluation gives the residuals too, and
// those are the ones Ceres takes when it asks both).
enum class Held { nothing, residuals, jacobians };

// One residual block as the evaluation ahead sees it.
class BlockEvaluation {
 public:
  BlockEvaluation(const ceres::CostFunction& cost, std::vector<double*> parameters)
      : cost_(&cost), parameters_(std::move(parameters)), sizes_(cost.parameter_block_sizes()) {}

  // Before a solve: which parameter blocks Ceres asks the Jacobian of (not
  // those held constant), and the caches of a solve that evaluates ahead.
  void prepare(const ceres::Problem& problem, bool ahead) {
    const std::size_t n = parameters_.size();
    varying_.assign(n, 0);
    any_varying_ = false;
    for (std::size_t i = 0; i < n; ++i) {
      varying_[i] = problem.IsParameterBlockConstant(parameters_[i]) ? 0 : 1;
      any_varying_ = any_varying_ || varying_[i] != 0;
    }
    held_ = Held::nothing;
    if (!ahead || !any_varying_) return;
    int total = 0;
    for (int size : sizes_) total += size;
    point_.assign(static_cast<std::size_t>(total), 0.0);
    at_.resize(n);
    residuals_.assign(static_cast<std::size_t>(cost_->num_residuals()), 0.0);
    jacobians_.resize(n);
    jacobian_pointers_.assign(n, nullptr);
    double* next = point_.data();
    for (std::size_t i = 0; i < n; ++i) {
      at_[i] = next;
      next += sizes_[i];
      if (!varying_[i]) continue;
      jacobians_[i].assign(static_cast<std::size_t>(cost_->num_residuals()) * sizes_[i], 0.0);
      jacobian_pointers_[i] = jacobians_[i].data();
    }
  }

  // A block of constant parameter blocks alone: Ceres takes its cost once,
  // before it starts, and never evaluates it again.
  bool fixed() const { return !any_varying_; }

  // The work of an evaluation, in entries of what it gives: a Jacobian
  // evaluation gives the residuals and a row of the Jacobian for each; one of
  // the residuals alone costs about one pass of automatic differentiation.
  std::int64_t work(bool with_jacobians) const {
    std::int64_t columns = 0;
    for (std::size_t i = 0; i < sizes_.size(); ++i) columns += varying_[i] ? sizes_[i] : 0;
    return static_cast<std::int64_t>(cost_->num_residuals()) *
           (with_jacobians ? 1 + columns : std::min<std::int64_t>(1 + columns, kResidualPass));
  }

  // At the point the caller's parameter blocks hold, unless the cache has
  // what is wanted of it already.
  void evaluate(bool with_jacobians, FirstError& errors) {
    const Held wanted = with_jacobians ? Held::jacobians : Held::residuals;
    if (held_ >= wanted) return;
    double* next = point_.data();
    for (std::size_t i = 0; i < parameters_.size(); ++i)
      next = std::copy(parameters_[i], parameters_[i] + sizes_[i], next);
    held_ = wanted;
    succeeded_ = errors.guard([&] {
      return cost_->Evaluate(at_.data(), residuals_.data(), with_jacobians ? jacobian_pointers_.data() : nullptr);
    });
  }

  void forget() { held_ = Held::nothing; }

  // Whether the cache holds what Ceres asks at `parameters`: the same point
  // to the bit, and Jacobians of the very blocks it asks (their set decides
  // how automatic differentiation splits its work).
  bool answers(double const* const* parameters, double** jacobians) const {
    if (held_ == Held::nothing) return false;
    if (jacobians != nullptr) {
      if (held_ != Held::jacobians) return false;
      for (std::size_t i = 0; i < parameters_.size(); ++i)
        if ((jacobians[i] != nullptr) != (varying_[i] != 0)) return false;
    }
    for (std::size_t i = 0; i < parameters_.size(); ++i)
      if (std::memcmp(parameters[i], at_[i], sizeof(double) * static_cast<std::size_t>(sizes_[i])) != 0) return false;
    return true;
  }

  // Copies the cache out; false when the evaluation failed.
  bool answer(double* residuals, double** jacobians) const {
    if (!succeeded_) return false;
    std::copy(residuals_.begin(), residuals_.end(), residuals);
    if (jacobians != nullptr)
      for (std::size_t i = 0; i < parameters_.size(); ++i)
        if (jacobians[i] != nullptr) std::copy(jacobians_[i].begin(), jacobians_[i].end(), jacobians[i]);
    return true;
  }

 private:
  const ceres::CostFunction* cost_;  // owned by the CachedCost
  std::vector<double*> parameters_;  // the caller's, which hold each point Ceres evaluates
  std::vector<std::int32_t> sizes_;
  std::vector<char> varying_;
  bool any_varying_ = false;
  std::vector<double> point_;        // the point the cache is of, block after block
  std::vector<const double*> at_;    // its blocks
  std::vector<double> residuals_;
  std::vector<std::vector<double>> jacobians_;  // row-major, of the varying blocks
  std::vector<double*> jacobian_pointers_;
  Held held_ = Held::nothing;
  bool succeeded_ = false;
};

// How a fit that prints nothing ends when Ceres cannot evaluate a point it
// must go on from. Ceres ends the solve then (at its start, or at a step it
// has just taken) and says so through glog whatever its logging_type, and
// glog, which nothing initialises, writes to stderr: the only way to hold that
// line back there would be glog's process-wide threshold, which belongs to
// every user of glog in the process. Instead, the evaluation that would end
// the solve answers with zeros, and the iteration callback that Ceres runs
// right after it (the first of the solve's) stops it: the fit ends where Ceres
// would have ended it, and solve() raises the same error. An evaluation whose
// failure only makes Ceres try a shorter step (a step's cost, or its gradient
// along a line search between bounds) fails as usual.
//
// Which evaluation ends the solve when it fails, Ceres' evaluation callback
// tells: the first with Jacobians (the start), and one with Jacobians at the
// point it has just evaluated (a step it takes). Everything here runs on the
// solve's thread.
class QuietEnd final : public ceres::IterationCallback {
 public:
  struct Failure {
    const std::string* block;
    bool not_finite;
  };

  void start(bool quiet) {
    quiet_ = quiet;
    first_ = true;
    ends_solve_ = false;
    failure_.reset();
  }

  void prepare(bool jacobians, bool new_point) {
    ends_solve_ = jacobians && (first_ || !new_point);
    if (jacobians) first_ = false;
  }

  // For an evaluation that failed: true, with zeros in what Ceres asked, when
  // that failure would end the solve of a quiet fit; false otherwise.
  bool answer_failure(const std::string& block, bool not_finite, double* residuals, double** jacobians,
                      const ceres::CostFunction& cost) {
    if (!quiet_ || jacobians == nullptr || !ends_solve_) return false;
    const auto n = static_cast<std::size_t>(cost.num_residuals());
    std::fill(residuals, residuals + n, 0.0);
    const auto& sizes = cost.parameter_block_sizes();
    for (std::size_t i = 0; i < sizes.size(); ++i)
      if (jacobians[i] != nullptr) std::fill(jacobians[i], jacobians[i] + n * static_cast<std::size_t>(sizes[i]), 0.0);
    if (!failure_) failure_ = Failure{&block, not_finite};
    return true;
  }

  // The block whose evaluation ended the solve, if one did.
  const std::optional<Failure>& failure() const { return failure_; }

  ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override {
    return failure_ ? ceres::SOLVER_ABORT : ceres::SOLVER_CONTINUE;
  }

 private:
  bool quiet_ = false;
  bool first_ = true;
  bool ends_solve_ = false;
  std::optional<Failure> failure_;
};

// The evaluation ahead. Ceres calls PrepareForEvaluation with the point in
// the caller's parameter blocks before each evaluation of the problem, and
// says whether it is the point of the last call (whose residuals then stay
// good); the blocks are evaluated when Ceres asks the first of them, so that
// an evaluation that asks none (the one before Ceres starts, which takes the
// fixed blocks alone) costs nothing.
//
// A solve that evaluates ahead runs as thread 0 of one team of the library's
// loop, whose other threads wait between evaluations (asleep, taking no core
// from anyone) and take blocks, largest first, while any is left. The solve's
// thread takes blocks too and waits only for blocks under way, never for a
// thread to wake: a team started per evaluation would wait at every join for
// its last thread, which costs milliseconds whenever the machine's cores are
// busy with other work.
//
// Whatever a thread of the team throws (a cost's exception, a lock that
// fails) is kept for the solve and ends its waits: a thread never waits for
// one that failed, and once anything failed the solve's thread touches no
// block again (other threads may still finish theirs), so that every later
// evaluation fails at once and the kept exception is raised after Solve.
class AheadEvaluation : public ceres::EvaluationCallback {
 public:
  AheadEvaluation() { errors_.emplace(); }

  BlockEvaluation& add(const ceres::CostFunction& cost, std::vector<double*> parameters) {
    blocks_.push_back(std::make_unique<BlockEvaluation>(cost, std::move(parameters)));
    return *blocks_.back();
  }

  // Runs solve(), evaluating ahead or not. Inside one of the library's
  // parallel regions a fit keeps to its thread, as nested loops do: d fits of
  // a PPMT's columns do not start d times all cores. With iteration callbacks
  // the blocks are evaluated where Ceres asks them: a callback may call back
  // into the library (a Python callable may), whose loops must run there as
  // they run anywhere else, not nested in a team (and the expression
  // solver's costs, the only ones with callbacks, take turns under one lock).
  template <class Solve>
  void run(const ceres::Problem& problem, int n_threads, bool callbacks, Solve&& solve) {
    errors_.emplace();
    last_ = Outcome{};
    pending_ = Held::nothing;
    const int threads = in_parallel_region() || callbacks ? 1 : check_n_threads(n_threads);
    for (auto& block : blocks_) block->prepare(problem, false);
    residual_share_ = share_out(threads, false);
    jacobian_share_ = share_out(threads, true);
    ahead_ = jacobian_share_.threads > 1;
    if (!ahead_) {
      solve();
      return;
    }
    for (auto& block : blocks_) block->prepare(problem, true);
    job_ = Job{};
    over_ = false;
    // Whatever evaluates the costs after the solve does so where it calls,
    // and the team's other threads leave.
    struct Done {
      AheadEvaluation& ahead;
      ~Done() {
        ahead.ahead_ = false;
        ahead.over_ = true;
        ahead.wake_team();
      }
    };
    const int team = jacobian_share_.threads;
    // Thread 0 of a static loop of `team` iterations on `team` threads is the
    // calling thread, which takes iteration 0 first.
    parallel_for(team, team, [&](std::int64_t i) {
      if (i == 0) {
        const Done done{*this};
        solve();
      } else {
        serve();
      }
    });
  }

  bool ahead() const { return ahead_; }
  FirstError& errors() { return *errors_; }

  // Waits until no thread of the team is evaluating a block. After a failure
  // the solve's thread stops waiting for the evaluation's blocks, but Ceres,
  // told of the failure, writes the parameter values back to the caller's
  // arrays, which a block still under way on another thread reads.
  void settle() const noexcept {
    while (in_flight_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

  // How the last block Ceres asked fared. Ceres asks the blocks on the
  // solve's thread, in order, and stops an evaluation at its first failure:
  // when an evaluation ends the solve, the last block asked is the one that
  // failed.
  struct Outcome {
    const std::string* block = nullptr;  // its name
    bool failed = false;
    bool not_finite = false;  // a residual or derivative was NaN or infinite
  };
  void record(const Outcome& outcome) { last_ = outcome; }
  const Outcome& last() const { return last_; }

  QuietEnd& quiet_end() { return quiet_end_; }

  void PrepareForEvaluation(bool evaluate_jacobians, bool new_evaluation_point) override {
    quiet_end_.prepare(evaluate_jacobians, new_evaluation_point);
    if (!ahead_ || errors_->failed()) return;
    if (new_evaluation_point)
      for (auto& block : blocks_) block->forget();
    pending_ = evaluate_jacobians ? Held::jacobians : Held::residuals;
  }

  // On the solve's thread, before a block answers: the evaluation Ceres
  // announced, of every block. Keeps its exceptions (they would cross
  // Solve); the caller asks errors() whether the blocks may be read.
  void catch_up() noexcept {
    if (pending_ == Held::nothing) return;
    const bool with_jacobians = pending_ == Held::jacobians;
    pending_ = Held::nothing;
    if (errors_->failed()) return;
    const Share& plan = with_jacobians ? jacobian_share_ : residual_share_;
    // Cheap evaluations are left to the blocks themselves, where Ceres asks them.
    if (plan.threads < 2) return;
    errors_->guard([&] {
      share_evaluation(with_jacobians, plan);
      return true;
    });
  }

 private:
  // What the team is asked: the blocks of one evaluation, taken in turn.
  struct Job {
    std::uint64_t generation = 0;
    bool with_jacobians = false;
    const std::vector<std::size_t>* order = nullptr;
    std::size_t next = 0;        // the next block of `order` to take
    std::size_t unfinished = 0;  // blocks not yet evaluated
  };

  // How an evaluation is shared out: on how many threads, and the varying
  // blocks, largest first, in the order the threads take them.
  struct Share {
    int threads = 1;
    std::vector<std::size_t> order;
  };

  // The team's lock, taken at `where`.
  std::unique_lock<std::mutex> lock_team(TeamLock where) {
    if (const auto fault = team_lock_fault.load(std::memory_order_relaxed)) fault(where);
    return std::unique_lock<std::mutex>(mutex_);
  }

  // Waits on `wake` until ready() holds, testing it again now and then: a
  // wake-up may be lost when a lock fails (see wake_team).
  template <class Ready>
  static void wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Ready&& ready) {
    while (!wake.wait_for(lock, kLostWakeUp, ready)) {
    }
  }

  // Hands out one evaluation and takes part in it; returns once every block
  // is evaluated or anything failed.
  void share_evaluation(bool with_jacobians, const Share& plan) {
    std::uint64_t generation;
    {
      const auto lock = lock_team(TeamLock::post_evaluation);
      generation = ++job_.generation;
      job_.with_jacobians = with_jacobians;
      job_.order = &plan.order;
      job_.next = 0;
      job_.unfinished = plan.order.size();
    }
    work_.notify_all();
    take_blocks(generation);
    auto lock = lock_team(TeamLock::wait_for_blocks);
    wait(finished_, lock, [&] { return job_.unfinished == 0 || errors_->failed(); });
  }

  // A thread of the team other than the solve's: evaluates blocks of each
  // evaluation it wakes for, until the solve is over or this thread fails.
  void serve() noexcept {
    const bool served = errors_->guard([&] {
      std::uint64_t seen = 0;
      for (;;) {
        {
          auto lock = lock_team(TeamLock::wait_for_work);
          wait(work_, lock, [&] { return over_ || job_.generation != seen; });
          if (over_) return true;
          seen = job_.generation;
        }
        take_blocks(seen);
      }
    });
    // The solve's thread may be waiting for a block this one took.
    if (!served) wake_team();
  }

  // Takes blocks of evaluation `generation` while any is left. A block's
  // exception is kept by its evaluation; once one is kept, the blocks left
  // are passed over, since the solve can only end in that error.
  void take_blocks(std::uint64_t generation) {
    FirstError& errors = *errors_;
    for (;;) {
      std::size_t block;
      bool with_jacobians;
      {
        const auto lock = lock_team(TeamLock::take_block);
        if (job_.generation != generation || job_.next == job_.order->size()) return;
        block = (*job_.order)[job_.next++];
        with_jacobians = job_.with_jacobians;
        in_flight_.fetch_add(1, std::memory_order_relaxed);
      }
      if (!errors.failed()) blocks_[block]->evaluate(with_jacobians, errors);
      // Counted down without the lock, which may fail: the solve's thread
      // waits for this before Ceres may write the parameters the block read.
      in_flight_.fetch_sub(1, std::memory_order_release);
      const auto lock = lock_team(TeamLock::finish_block);
      if (--job_.unfinished == 0) finished_.notify_one();
    }
  }

  // Wakes every wait of the team after a change it tests without the lock
  // (the end of the solve, a failure). Taking the lock in between makes sure
  // no waiter is between its test and its sleep; should that lock fail, its
  // exception is kept like any other and the waits' own retest takes over.
  void wake_team() noexcept {
    errors_->guard([&] {
      const auto lock = lock_team(TeamLock::wake_team);
      return true;
    });
    work_.notify_all();
    finished_.notify_all();
  }

  std::vector<std::unique_ptr<BlockEvaluation>> blocks_;  // in the problem's order
  QuietEnd quiet_end_;
  // An exception of a cost or of the team, kept from one solve's start to its end.
  std::optional<FirstError> errors_;
  Outcome last_;
  bool ahead_ = false;
  Held pending_ = Held::nothing;  // what Ceres announced and no block has been asked yet

  Share residual_share_, jacobian_share_;

  std::mutex mutex_;  // guards job_
  std::condition_variable work_, finished_;
  Job job_;
  std::atomic<bool> over_{false};  // the solve has ended
  std::atomic<int> in_flight_{0};  // blocks being evaluated by the team

  // Threads take the blocks largest first, each the next one left, so that
  // they finish together; each thread has at least kWorkPerThread of work.
  Share share_out(int threads, bool with_jacobians) const {
    Share s;
    std::int64_t total = 0;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      if (blocks_[b]->fixed()) continue;
      s.order.push_back(b);
      total += blocks_[b]->work(with_jacobians);
    }
    const auto blocks = static_cast<std::int64_t>(s.order.size());
    s.threads =
        static_cast<int>(std::max<std::int64_t>(1, std::min({std::int64_t{threads}, blocks, total / kWorkPerThread})));
    std::stable_sort(s.order.begin(), s.order.end(), [&](std::size_t a, std::size_t b) {
      return blocks_[a]->work(with_jacobians) > blocks_[b]->work(with_jacobians);
    });
    return s;
  }
};

// A residual block's cost as Ceres sees it: the caller's cost, of the same
// sizes, answered from the evaluation ahead when that holds what Ceres asks,
// and evaluated where it is called otherwise (on one thread, or what Ceres
// evaluates outside its evaluation protocol, such as its fixed blocks). No
// exception leaves it. Values that are not finite fail the evaluation here,
// as Ceres would fail it after its own check, but without the block of log
// lines Ceres writes then, and with the block's name kept for the error (a
// failure that ends a quiet fit's solve is answered as QuietEnd says).
class CachedCost final : public ceres::CostFunction {
 public:
  CachedCost(std::unique_ptr<ceres::CostFunction> cost, const BlockEvaluation& block, AheadEvaluation& ahead,
             std::string name)
      : cost_(std::move(cost)), block_(block), ahead_(ahead), name_(std::move(name)) {
    *mutable_parameter_block_sizes() = cost_->parameter_block_sizes();
    set_num_residuals(cost_->num_residuals());
  }

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    FirstError& errors = ahead_.errors();
    // The solve can only end in that error; other threads may still be
    // evaluating blocks, which must end before Ceres writes the parameters.
    const auto fail = [&] {
      ahead_.settle();
      return ahead_.quiet_end().answer_failure(name_, false, residuals, jacobians, *this);
    };
    if (errors.failed()) return fail();
    bool evaluated = false;
    bool succeeded = false;
    if (ahead_.ahead() && !block_.fixed()) {
      ahead_.catch_up();
      if (errors.failed()) return fail();
      if (block_.answers(parameters, jacobians)) {
        succeeded = block_.answer(residuals, jacobians);
        evaluated = true;
      }
    }
    if (!evaluated) succeeded = errors.guard([&] { return cost_->Evaluate(parameters, residuals, jacobians); });
    if (errors.failed()) return fail();
    const bool finite = succeeded && all_finite(residuals, jacobians);
    ahead_.record({&name_, !finite, succeeded && !finite});
    return finite || ahead_.quiet_end().answer_failure(name_, succeeded, residuals, jacobians, *this);
  }

 private:
  bool all_finite(const double* residuals, double* const* jacobians) const {
    const auto finite = [](const double* x, std::size_t n) {
      return std::all_of(x, x + n, [](double v) { return std::isfinite(v); });
    };
    const auto n = static_cast<std::size_t>(num_residuals());
    if (!finite(residuals, n)) return false;
    if (jacobians == nullptr) return true;
    const auto& sizes = parameter_block_sizes();
    for (std::size_t i = 0; i < sizes.size(); ++i)
      if (jacobians[i] != nullptr && !finite(jacobians[i], n * static_cast<std::size_t>(sizes[i]))) return false;
    return true;
  }

  std::unique_ptr<ceres::CostFunction> cost_;
  const BlockEvaluation& block_;
  AheadEvaluation& ahead_;
  std::string name_;
};

}  // namespace evaluation_team

using namespace evaluation_team;

class LeastSquaresProblem::Evaluations final : public AheadEvaluation {
 public:
  // A parameter block as the caller named its values.
  struct Parameters {
    double* values;
    int size;
    ParameterNames names;
  };
  std::vector<Parameters> parameters;
};

namespace {

// The text of a start value that is not finite, as Python writes it.
std::string non_finite_text(double value) { return std::isnan(value) ? "nan" : value > 0.0 ? "inf" : "-inf"; }

// What an error says of a block that stopped the solve.
std::string block_failure(const std::string& block, bool not_finite) {
  return block + (not_finite ? " gave a residual or derivative that is not finite (NaN or infinity)."
                             : " could not be evaluated.");
}

}  // namespace

LeastSquaresProblem::LeastSquaresProblem() : evaluations_(std::make_unique<Evaluations>()) {
  ceres::Problem::Options options;
  // Cost functions, losses and manifolds belong to the problem (the defaults);
  // the callback does not.
  options.evaluation_callback = evaluations_.get();
  problem_ = std::make_unique<ceres::Problem>(options);
}

LeastSquaresProblem::~LeastSquaresProblem() = default;
LeastSquaresProblem::LeastSquaresProblem(LeastSquaresProblem&&) noexcept = default;
LeastSquaresProblem& LeastSquaresProblem::operator=(LeastSquaresProblem&&) noexcept = default;

void LeastSquaresProblem::add_parameter_block(double* values, int size, ParameterNames names) {
  problem_->AddParameterBlock(values, size);
  evaluations_->parameters.push_back({values, size, std::move(names)});
}

void LeastSquaresProblem::add_parameter_block(double* values, int size, const std::vector<double>& lower,
                                              const std::vector<double>& upper, ParameterNames names) {
  if (size < 1) throw std::invalid_argument("a parameter block needs at least one value");
  if (static_cast<int>(lower.size()) != size || static_cast<int>(upper.size()) != size)
    throw std::invalid_argument("a parameter block of " + std::to_string(size) + " values needs as many bounds, got " +
                                std::to_string(lower.size()) + " lower and " + std::to_string(upper.size()) +
                                " upper");
  std::vector<int> fixed;
  for (int i = 0; i < size; ++i) {
    if (std::isnan(lower[i]) || std::isnan(upper[i]))
      throw std::invalid_argument("bound " + std::to_string(i) + " of a parameter block is NaN");
    if (lower[i] > upper[i])
      throw std::invalid_argument("lower bound " + std::to_string(i) + " is above its upper bound (" +
                                  std::to_string(lower[i]) + " > " + std::to_string(upper[i]) + ")");
    if (lower[i] == upper[i]) {
      values[i] = lower[i];
      fixed.push_back(i);
    }
  }
  problem_->AddParameterBlock(values, size);
  evaluations_->parameters.push_back({values, size, std::move(names)});
  if (static_cast<int>(fixed.size()) == size) {
    problem_->SetParameterBlockConstant(values);
    return;
  }
  if (!fixed.empty()) problem_->SetManifold(values, new ceres::SubsetManifold(size, fixed));
  // Bounds go on the free coordinates only, after the block and its manifold.
  std::size_t next_fixed = 0;
  for (int i = 0; i < size; ++i) {
    if (next_fixed < fixed.size() && fixed[next_fixed] == i) {
      ++next_fixed;
      continue;
    }
    if (std::isfinite(lower[i])) problem_->SetParameterLowerBound(values, i, lower[i]);
    if (std::isfinite(upper[i])) problem_->SetParameterUpperBound(values, i, upper[i]);
  }
}

void LeastSquaresProblem::add_residual_block(ceres::CostFunction* cost, ceres::LossFunction* loss,
                                             const std::vector<double*>& blocks, std::string name) {
  std::unique_ptr<ceres::CostFunction> owned_cost(cost);
  std::unique_ptr<ceres::LossFunction> owned_loss(loss);
  if (cost->num_residuals() < 1) throw std::invalid_argument("a residual block needs at least one residual");
  if (name.empty()) name = "residual block " + std::to_string(problem_->NumResidualBlocks());
  const BlockEvaluation& block = evaluations_->add(*cost, blocks);
  auto cached = std::make_unique<CachedCost>(std::move(owned_cost), block, *evaluations_, std::move(name));
  problem_->AddResidualBlock(cached.release(), owned_loss.release(), blocks);
}

int LeastSquaresProblem::n_residual_blocks() const { return problem_->NumResidualBlocks(); }

ceres::Solver::Summary LeastSquaresProblem::solve(const LeastSquaresOptions& options, const FirstError* errors,
                                                  const std::vector<ceres::IterationCallback*>& callbacks) {
  options.check();
  if (problem_->NumResidualBlocks() == 0) throw std::invalid_argument("nothing to fit: the problem has no residuals");
  // Ceres would refuse these with its own message, which names the block by
  // its address.
  const auto& parameters = evaluations_->parameters;
  for (std::size_t b = 0; b < parameters.size(); ++b)
    for (int i = 0; i < parameters[b].size; ++i) {
      const double value = parameters[b].values[i];
      if (std::isfinite(value)) continue;
      const std::string name = parameters[b].names ? parameters[b].names(i)
                                                   : "the start of parameter " + std::to_string(i) +
                                                         " of parameter block " + std::to_string(b);
      throw std::invalid_argument(name + " is " + non_finite_text(value) + ": a fit starts from finite values");
    }
  ceres::Solver::Options solver;
  solver.linear_solver_type = ceres::DENSE_QR;
  solver.max_num_iterations = options.n_iterations;
  // Ceres adds its threads' partial costs and gradients in no fixed order, so
  // a fit on several of them would vary in its last bits from run to run, and
  // a fit that goes on for many steps (or a transform built from many fits)
  // would amplify that. The blocks are evaluated ahead on the threads asked
  // for instead.
  solver.num_threads = 1;
  solver.minimizer_progress_to_stdout = options.progress;
  solver.logging_type = options.progress ? ceres::PER_MINIMIZER_ITERATION : ceres::SILENT;
  // The quiet end goes first: once it stops the solve, no caller's callback
  // sees the zeros it answered with.
  QuietEnd& quiet_end = evaluations_->quiet_end();
  quiet_end.start(!options.progress);
  solver.callbacks = {&quiet_end};
  solver.callbacks.insert(solver.callbacks.end(), callbacks.begin(), callbacks.end());
  solver.update_state_every_iteration = !callbacks.empty();
  ceres::Solver::Summary summary;
  evaluations_->run(*problem_, options.n_threads, !callbacks.empty(),
                    [&] { ceres::Solve(solver, problem_.get(), &summary); });
  if (errors != nullptr) errors->rethrow();
  evaluations_->errors().rethrow();
  if (const auto& failure = quiet_end.failure())
    throw std::runtime_error("Residual and Jacobian evaluation failed. " +
                             block_failure(*failure->block, failure->not_finite));
  const bool stopped_by_callback = summary.termination_type == ceres::USER_FAILURE;
  if (summary.IsSolutionUsable() || (stopped_by_callback && options.abort_is_result)) return summary;
  std::string message = summary.message;
  const auto& last = evaluations_->last();
  if (summary.termination_type == ceres::FAILURE && last.failed) message += " " + block_failure(*last.block, last.not_finite);
  throw std::runtime_error(message);
}

void LeastSquaresOptions::check() const {
  if (n_iterations < 0)
    throw std::invalid_argument("n_iterations must not be negative, got " + std::to_string(n_iterations));
}

namespace test_hooks {
void set_team_lock_fault(void (*fault)(TeamLock)) { team_lock_fault.store(fault); }
}  // namespace test_hooks

}  // namespace kestrune
