// The DAG task schedulers: the hand-worked sequences, and random
// interleavings of workers checked against a model of the LU's dependences.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "lapack/lu/dag1d.h"

namespace {

using task = std::array<zmt_int, 5>;

struct full {
  std::vector<zmt_int> state;
  std::vector<task> tasks;
  std::vector<zmt_int> first;  // each worker's task_init result
  full(zmt_int p, zmt_int c, zmt_int l, zmt_int k, zmt_int r)
      : state(size_t(7 + c)), tasks(size_t(p)), first(size_t(p)) {
    zmt_lapack_dag1d_init(&p, &c, &l, &k, &r, state.data());
    for (zmt_int w = 0; w < p; ++w)
      first[w] = zmt_lapack_dag1d_task_init(&w, state.data(), tasks[w].data());
  }
  task next(zmt_int w) {
    const zmt_int kind = zmt_lapack_dag1d_task_commit_assign(&w, state.data(), tasks[w].data());
    EXPECT_EQ(kind, tasks[w][0]);
    return tasks[w];
  }
};

// Each worker finishes its task before the next one asks.
TEST(Dag1d, FullSchedulerHandWorkedSequences) {
  {
    full s(2, 4, 3, 1, 0);  // worker 0 owns columns 1 and 3, worker 1 owns 2 and 4
    EXPECT_EQ(s.next(1), (task{2, 1, 1, 2, 2}));
    EXPECT_EQ(s.next(0), (task{1, 1, 1, 3, 3}));
    EXPECT_EQ(s.next(1), (task{1, 1, 2, 4, 4})) << "two panels at once";
    EXPECT_EQ(s.next(0), (task{2, 2, 2, 3, 3}));
    EXPECT_EQ(s.next(1)[0], 0) << "column 4 stands at the last factored panel";
    EXPECT_EQ(s.next(0)[0], -1);
    EXPECT_EQ(s.next(1), (task{1, 3, 3, 4, 4}));
    EXPECT_EQ(s.next(1)[0], -1);
  }
  {
    full s(2, 5, 4, 2, 2);  // owned 1..3 in chunks of 2, columns 4 and 5 shared
    EXPECT_EQ(s.next(0), (task{2, 1, 1, 2, 2}));
    EXPECT_EQ(s.next(1), (task{1, 1, 1, 3, 3}));
    EXPECT_EQ(s.next(0), (task{1, 1, 1, 4, 4})) << "shared, level 0";
    EXPECT_EQ(s.next(1), (task{2, 2, 2, 3, 3}));
    EXPECT_EQ(s.next(0), (task{1, 1, 1, 5, 5}));
    EXPECT_EQ(s.next(1), (task{2, 2, 3, 4, 4})) << "shared panel task applying panels 2 and 3";
    EXPECT_EQ(s.next(0), (task{1, 2, 2, 5, 5}));
    EXPECT_EQ(s.next(1)[0], 0) << "column 5 is claimed";
  }
}

TEST(Dag1d, FullSchedulerFirstRecords) {
  // Worker 0's next chunk starts at column 5 beyond the 3 columns; no tail.
  full none(4, 3, 2, 1, 0);
  EXPECT_EQ(none.first[0], -1);
  EXPECT_EQ(none.tasks[0][0], -1);
  EXPECT_EQ(none.first[1], 0);
  EXPECT_EQ(none.first[3], -1);
  // The same with a shared tail: worker 0 starts in it.
  full tail(4, 3, 2, 1, 1);
  EXPECT_EQ(tail.first[0], 0);
  EXPECT_EQ(tail.tasks[0][3], 3);
  // Chunks of 3: worker 0 starts after panel 1's column.
  full wide(2, 8, 7, 3, 0);
  EXPECT_EQ(wide.tasks[0], (task{0, 0, 0, 2, 3}));
  EXPECT_EQ(wide.tasks[1], (task{0, 0, 0, 4, 6}));
}

TEST(Dag1d, LightSchedulerHandWorkedSequence) {
  zmt_int c = 3, l = 2, d = 2;
  std::vector<zmt_int> state(size_t(6 + 2 * c));
  zmt_lapack_dag1d_light_init(&c, &l, &d, state.data());
  task a{}, b{};
  EXPECT_EQ(zmt_lapack_dag1d_light_task_init(state.data(), a.data()), 0);
  zmt_lapack_dag1d_light_task_init(state.data(), b.data());
  EXPECT_EQ(zmt_lapack_dag1d_light_task_commit_assign(state.data(), a.data()), 2);
  EXPECT_EQ(a, (task{2, 1, 1, 2, 2}));
  EXPECT_EQ(zmt_lapack_dag1d_light_task_commit_assign(state.data(), b.data()), 1);
  EXPECT_EQ(b, (task{1, 1, 1, 3, 3}));
  // Panel 2 is factored, but column 3 is still busy with panel 1.
  EXPECT_EQ(zmt_lapack_dag1d_light_task_commit_assign(state.data(), a.data()), 0);
  EXPECT_EQ(zmt_lapack_dag1d_light_task_commit_assign(state.data(), b.data()), 1);
  EXPECT_EQ(b, (task{1, 2, 2, 3, 3}));
  EXPECT_EQ(zmt_lapack_dag1d_light_task_commit_assign(state.data(), a.data()), -1)
      << "every pair is handed out";
  EXPECT_EQ(zmt_lapack_dag1d_light_task_commit_assign(state.data(), b.data()), -1);
}

// The LU's dependences: level[j] is the last panel applied to block column j
// (a factored panel column j counts j), busy[j] marks a running task.
struct lu_model {
  zmt_int c, l, factored = 1;
  std::vector<zmt_int> level, busy;
  lu_model(zmt_int c_, zmt_int l_) : c(c_), l(l_), level(size_t(c_ + 1)), busy(size_t(c_ + 1)) {
    level[1] = 1;
  }
  // Checks a task as it is handed out; returns an empty string when legal.
  std::string start(const task& t) {
    const zmt_int kind = t[0], fp = t[1], lp = t[2], fc = t[3], lc = t[4];
    if (fp < 1 || lp < fp || lp > factored) return "panels not factored";
    if (kind == 2 && (fc != lc || fc != factored + 1 || lp != fc - 1 || fc > l))
      return "panel task out of order";
    for (zmt_int j = fc; j <= lc; ++j) {
      if (j < 1 || j > c || busy[j]) return "column out of range or busy";
      if (level[j] != fp - 1 || j <= lp) return "panels applied out of order";
      busy[j] = 1;
    }
    return "";
  }
  void finish(const task& t) {
    for (zmt_int j = t[3]; j <= t[4]; ++j) {
      busy[j] = 0;
      level[j] = t[2];
    }
    if (t[0] == 2) level[t[3]] = factored = t[3];
  }
  bool complete() const {
    for (zmt_int j = 2; j <= c; ++j)
      if (level[j] != (j <= l ? j : l)) return false;
    return factored == l;
  }
};

// Random workers ask in random order; a worker that holds a task finishes it
// (as the model sees it) when it asks again. Every task must be legal, no
// state may leave all workers waiting with nothing running, and the goal
// must be reached when the last worker is done.
template <class Assign>
void run_random(zmt_int p, lu_model& model, std::vector<task>& tasks, std::vector<zmt_int> kinds,
                std::mt19937& gen, Assign assign, const std::string& what) {
  std::vector<char> holding(static_cast<size_t>(p), 0);
  int idle_rounds = 0;
  for (int turn = 0; turn < 100000; ++turn) {
    std::vector<zmt_int> active;
    for (zmt_int w = 0; w < p; ++w)
      if (kinds[w] >= 0) active.push_back(w);
    if (active.empty()) break;
    const zmt_int w = active[gen() % active.size()];
    if (holding[w]) model.finish(tasks[w]);
    kinds[w] = assign(w);
    holding[w] = kinds[w] > 0;
    if (holding[w]) {
      const std::string err = model.start(tasks[w]);
      ASSERT_EQ(err, "") << what << " worker " << w << " task " << tasks[w][0] << " "
                         << tasks[w][1] << " " << tasks[w][2] << " " << tasks[w][3] << " "
                         << tasks[w][4];
    }
    bool running = false;
    for (zmt_int v = 0; v < p; ++v) running = running || holding[v];
    idle_rounds = running || kinds[w] < 0 ? 0 : idle_rounds + 1;
    ASSERT_LT(idle_rounds, 50 * p) << what << ": every worker waits, nothing runs";
  }
  for (zmt_int w = 0; w < p; ++w) ASSERT_LT(kinds[w], 0) << what << " worker " << w;
  EXPECT_TRUE(model.complete()) << what;
}

TEST(Dag1d, FullSchedulerRandomInterleavingsKeepTheDependences) {
  std::mt19937 gen(7);
  for (zmt_int p : {1, 2, 3, 5})
    for (zmt_int c : {2, 3, 7, 12, 25})
      for (zmt_int k : {1, 2, 4})
        for (zmt_int r : {zmt_int(0), zmt_int(2), zmt_int(1000000)})
          for (zmt_int l : {c - 1, c / 2 > 0 ? c / 2 : 1}) {
            const std::string what = "P=" + std::to_string(p) + " C=" + std::to_string(c) +
                                     " L=" + std::to_string(l) + " K=" + std::to_string(k) +
                                     " R=" + std::to_string(r);
            full s(p, c, l, k, r);
            lu_model model(c, l);
            run_random(p, model, s.tasks, s.first, gen,
                       [&](zmt_int w) {
                         return zmt_lapack_dag1d_task_commit_assign(&w, s.state.data(),
                                                                    s.tasks[w].data());
                       },
                       what);
            if (testing::Test::HasFatalFailure()) return;
          }
}

TEST(Dag1d, LightSchedulerRandomInterleavingsKeepTheDependences) {
  std::mt19937 gen(11);
  for (zmt_int p : {1, 2, 4})
    for (zmt_int c : {2, 3, 6, 11})
      for (zmt_int l : {c - 1, c / 2 > 0 ? c / 2 : 1})
        for (zmt_int d : {zmt_int(2), zmt_int(3), l > 2 ? l : zmt_int(2)}) {
          const std::string what = "P=" + std::to_string(p) + " C=" + std::to_string(c) +
                                   " L=" + std::to_string(l) + " D=" + std::to_string(d);
          std::vector<zmt_int> state(size_t(6 + 2 * c));
          zmt_lapack_dag1d_light_init(&c, &l, &d, state.data());
          std::vector<task> tasks(static_cast<size_t>(p));
          for (auto& t : tasks) zmt_lapack_dag1d_light_task_init(state.data(), t.data());
          lu_model model(c, l);
          zmt_int last_pair = 0;  // pairs go out in order: panel-major
          zmt_int order_ok = 1;
          run_random(p, model, tasks, std::vector<zmt_int>(size_t(p), 0), gen,
                     [&](zmt_int w) {
                       const zmt_int kind =
                           zmt_lapack_dag1d_light_task_commit_assign(state.data(), tasks[w].data());
                       if (kind > 0) {
                         const zmt_int pair = tasks[w][1] * (c + 1) + tasks[w][3];
                         if (pair <= last_pair) order_ok = 0;
                         last_pair = pair;
                         // Panel q is factored only once panel q - D reached
                         // every column right of it.
                         const zmt_int q = tasks[w][3], old = q - d;
                         if (kind == 2 && old >= 1)
                           for (zmt_int j = old + 1; j <= c; ++j)
                             if (model.level[j] < old) order_ok = 0;
                       }
                       return kind;
                     },
                     what);
          if (testing::Test::HasFatalFailure()) return;
          EXPECT_EQ(order_ok, 1) << what;
        }
}

}  // namespace
