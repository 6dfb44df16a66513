// The bar loop in lanes: consecutive bars in the lanes, so that for every
// example j the pattern values, the current values and the targets of a
// vector of bars are contiguous loads, and every lane keeps its own running
// distance and rule sums in exactly the scalar order (lagged blocks of
// several vectors stride their bars across the vectors instead: see
// BlockRunner::RunStrided). Generic over the lane type L and the output rule
// (its lane form, LaneRule); included inside a target's namespace after the
// lanes, the weight and the lane rules.
//
// Exactness rests on the MXCSR flags (kernel/float_flags.h). Each call
// starts with clean flags; the distances of a step are computed in doubles
// and are the wide values unless an operation overflowed or underflowed (OE,
// UE), in which case the block goes to the scalar engine. The rule sums run
// in doubles (fast) until an operation overflows or underflows, then in the
// wide format.

inline int64_t MinIndex(int64_t a, int64_t b) { return a < b ? a : b; }

// A lane's exponent as an integer; a zero's -inf (and a non-finite value's
// exponent, which means nothing) as 0.
inline int64_t ExponentOf(double e) { return e - e == 0 ? static_cast<int64_t>(e) : 0; }

template <class L, int kVectors>
struct RuleState {
  using V = typename L::V;
  bool wide = false;
  // Predictors: T and S. Classifiers: the positive and the non-positive
  // class sums, and the positive count.
  V first[kVectors], second[kVectors], count[kVectors];
  WideV<L> first_wide[kVectors], second_wide[kVectors];
};

template <class L, int kVectors>
void ToWide(RuleState<L, kVectors>& state) {
  for (int v = 0; v < kVectors; ++v) {
    state.first_wide[v] = WideFromDouble<L>(state.first[v]);
    state.second_wide[v] = WideFromDouble<L>(state.second[v]);
  }
  state.wide = true;
}

// One step of the rule in doubles for every vector, into new sums.
template <class L, class R, int kVectors>
void FastStep(const RuleState<L, kVectors>& state, const WeightFactorsV<L> (&w)[kVectors],
              const typename L::V (&y)[kVectors], typename L::V (&first)[kVectors],
              typename L::V (&second)[kVectors]) {
  for (int v = 0; v < kVectors; ++v)
    R::Take(WeightAsDouble<L>(w[v].u, w[v].r), y[v], state.first[v], state.second[v], first[v],
            second[v]);
}

// One step in the wide format. False when a lane holds something the wide
// lanes do not represent (a NaN weight, or a non-finite target where the
// rule multiplies by it): the block then goes to the scalar engine.
template <class L, class R, int kVectors>
bool WideStep(RuleState<L, kVectors>& state, const WeightFactorsV<L> (&w)[kVectors],
              const typename L::V (&y)[kVectors]) {
  using Mask = typename L::Mask;
  Mask unsupported = L::IsNaN(w[0].u);
  for (int v = 1; v < kVectors; ++v) unsupported = L::Or(unsupported, L::IsNaN(w[v].u));
  if constexpr (R::kWideNeedsFiniteTargets) {
    for (int v = 0; v < kVectors; ++v) {
      unsupported = L::Or(unsupported, L::Not(L::IsFinite(y[v])));
    }
  }
  if (L::Any(unsupported)) return false;
  for (int v = 0; v < kVectors; ++v)
    R::TakeWide(WeightAsWide<L>(w[v].u, w[v].r), y[v], state.first_wide[v], state.second_wide[v]);
  return true;
}

// The squared scaled differences of one lagged step are kept per input in a
// buffer of this many values, whatever the lag: longer lags go in chunks.
inline constexpr int kDifferenceBuffer = 320;
// Rows are this long, so that the same position of two rows is not a
// multiple of 4 KiB apart (a load would then wait on an unrelated store).
inline constexpr int kDifferenceRow = kDifferenceBuffer + 24;
// The rows of a block whose lanes are strided across its vectors, in values.
inline constexpr int kStridedBuffer = 4096;

// Whether the lanes shift a vector across two aligned ones with one
// shuffle (Shifted<s>(lo, hi)).
template <class L>
inline constexpr bool kShiftsByShuffle = [] {
  if constexpr (requires { L::kShiftsByShuffle; })
    return L::kShiftsByShuffle;
  else
    return false;
}();

// How many vectors of bars a point export runs through the examples
// together: their independent chains overlap, as long as they fit the
// registers.
template <class L>
inline constexpr int kPointVectors = [] {
  if constexpr (requires { L::kPointVectors; })
    return L::kPointVectors;
  else
    return 2;
}();

template <class L, Family kFamily, int M, int kVectors>
class BlockRunner {
 public:
  using V = typename L::V;
  using R = LaneRule<L, RuleOf<kFamily>>;
  static constexpr int kWidth = L::kWidth;
  static constexpr int kBars = kWidth * kVectors;
  static constexpr bool kLagged = IsLagged(kFamily);
  // The lagged sums with consecutive bars in the lanes (single vectors, and
  // blocks whose rows do not fit the strided buffer) by aligned loads and
  // shuffles; with more than two inputs the aligned vectors of all inputs do
  // not stay in registers and split loads measured faster.
  static constexpr bool kShuffledSums = kShiftsByShuffle<L> && M <= 2;

  explicit BlockRunner(const EngineCall& call) : call_(call) {
    for (int m = 0; m < M; ++m) series_[m] = call.series[m];
  }

  // Whether the call's blocks stride their bars across the vectors.
  static bool Strides(const EngineCall& call) {
    if constexpr (kStridable)
      return StridedCapacity(call) > 0;
    else
      return false;
  }

  // Computes the bars i0 .. i0 + kBars - 1 into values[]. False when the
  // block must go to the scalar engine. `wide` carries the number format of
  // the sums from block to block. A block first runs optimistically, all in
  // doubles with no look at the flags until its end; a block that raised
  // one, or that follows a block that needed the wide format, runs again
  // with the flags read at every step.
  bool Run(int64_t i0, bool* wide, double* values) {
    if constexpr (kVectors > 8) {
      // Only for calls that stride (Strides), and only the optimistic pass:
      // false sends the block to blocks of 8 vectors.
      return RunStrided(i0, StridedCapacity(call_), wide, values);
    } else {
      if constexpr (kStridable) {
        const int64_t capacity = StridedCapacity(call_);
        if (capacity > 0) return RunStrided(i0, capacity, wide, values);
      }
      return Passes<false>(i0, wide, values);
    }
  }

 private:
  template <bool kStrided>
  bool Passes(int64_t i0, bool* wide, double* values) {
    if (!*wide) {
      if (Steps<false, kStrided>(i0, wide, values)) return true;
      ClearFlags();
    }
    return Steps<true, kStrided>(i0, wide, values);
  }

  // Lagged blocks of several vectors put the bars across the vectors: lane l
  // of vector v holds bar i0 + v + kVectors * l. Offset t of vector v is then
  // row i0 + v - t of the lanes x[r + kVectors * l] (one aligned load, no
  // shift), and one row's squared differences serve every vector that needs
  // them, the vectors' offsets one apart. The rows of each input, the
  // current bars' side and a sliding range of the examples' side, and of the
  // targets are copied into a fixed buffer per block.
  static constexpr bool kStridable = kLagged && kVectors > 1;
  static constexpr int64_t kStridedRowBudget = kStridedBuffer / kWidth;
  static constexpr int64_t kNoRows = int64_t{1} << 62;

  struct StridedRows {
    double* pattern[M];  // rows pattern_first .. pattern_first + capacity - 1
    double* partner[M];  // rows i0 - L .. i0 + kVectors - 1, the current bars
    double* target;      // rows target_first .. target_first + capacity - 1
    int64_t capacity, pattern_first, pattern_last, target_first, target_last;
  };

  // Rows per input on the examples' side; 0 when a block's rows do not fit
  // (long lags or many inputs keep consecutive bars in the lanes).
  static int64_t StridedCapacity(const EngineCall& call) {
    const int64_t side = int64_t{call.lag} + kVectors;  // rows of one example
    if (side > kStridedRowBudget) return 0;
    // Only blocks of up to 8 vectors unroll the lags shorter than a block.
    if (kVectors > 8 && call.lag < kVectors - 1) return 0;
    const int64_t capacity = (kStridedRowBudget - M * side) / (M + 1);
    return capacity >= 2 * side ? capacity : 0;
  }

  bool RunStrided(int64_t i0, int64_t capacity, bool* wide, double* values) {
    const int64_t n = call_.window, h = call_.horizon, lag = call_.lag;
    alignas(64) double buffer[kStridedBuffer];
    StridedRows rows;
    rows.capacity = capacity;
    for (int m = 0; m < M; ++m) {
      rows.pattern[m] = buffer + m * capacity * kWidth;
      rows.partner[m] = buffer + ((M + 1) * capacity + m * (lag + kVectors)) * kWidth;
      CopyRows(series_[m], i0 - lag, lag + kVectors, rows.partner[m]);
    }
    rows.target = buffer + M * capacity * kWidth;
    const int64_t k_first = i0 - n - h + 1;
    rows.pattern_last = k_first + n + kVectors - 2;
    rows.target_last = rows.pattern_last + h;
    rows_ = &rows;
    alignas(64) double lanes[kBars];
    bool done;
    if constexpr (kVectors > 8) {
      // No careful pass of its own: a copy of it per shape for a rare case.
      done = !*wide && Steps<false, true>(i0, wide, lanes);
      if (!done) ClearFlags();
    } else {
      done = Passes<true>(i0, wide, lanes);
    }
    rows_ = nullptr;
    if (!done) return false;
    for (int v = 0; v < kVectors; ++v)
      for (int l = 0; l < kWidth; ++l) values[v + kVectors * l] = lanes[v * kWidth + l];
    return true;
  }

  // Rows first .. first + count - 1 of x: row r holds x[r + kVectors * l].
  static void CopyRows(const double* x, int64_t first, int64_t count, double* out) {
    for (int64_t r = 0; r < count; ++r)
      for (int l = 0; l < kWidth; ++l) out[r * kWidth + l] = x[first + r + kVectors * l];
  }

  // The examples' rows of the example whose first lane's pattern bar is k,
  // k - L .. k + kVectors - 1, in the buffer; refilled from k - L on.
  template <bool kCareful>
  void CoverPattern(int64_t k) {
    StridedRows& rows = *rows_;
    const int64_t lag = call_.lag;
    if (k - lag >= rows.pattern_first && k + kVectors <= rows.pattern_first + rows.capacity) return;
    rows.pattern_first = k - lag;
    const int64_t count = MinIndex(rows.capacity, rows.pattern_last + 1 - rows.pattern_first);
    for (int m = 0; m < M; ++m)
      CopyRows(kCareful ? After(series_[m]) : series_[m], rows.pattern_first, count,
               rows.pattern[m]);
  }

  // The target rows k .. k + kVectors - 1 in the buffer; the first of them.
  template <bool kCareful>
  const double* CoverTarget(int64_t k) {
    StridedRows& rows = *rows_;
    if (k < rows.target_first || k + kVectors > rows.target_first + rows.capacity) {
      rows.target_first = k;
      const int64_t count = MinIndex(rows.capacity, rows.target_last + 1 - k);
      CopyRows(kCareful ? After(call_.target) : call_.target, k, count, rows.target);
    }
    return rows.target + (k - rows.target_first) * kWidth;
  }

  // The distances of the example whose first lane's pattern bar is k. Row s
  // (examples' row k + kVectors - 1 - s, current row i0 + kVectors - 1 - s)
  // is offset t = s - (kVectors - 1 - v) of vector v: going down the rows,
  // each vector takes its offsets in order, and each row's inputs in order.
  template <bool kCareful>
  TESSARY_INLINE void StridedDistances(int64_t k, const V (&scale_in)[M],
                                       V (&distance_out)[kVectors]) {
    // Local copies: stores through a reference might alias the rows, and
    // the compiler would keep the sums in memory.
    V scale[M], distance[kVectors];
    for (int m = 0; m < M; ++m) scale[m] = scale_in[m];
    AddRows<kCareful>(k, scale, distance);
    for (int v = 0; v < kVectors; ++v) distance_out[v] = distance[v];
  }

  template <bool kCareful>
  TESSARY_INLINE void AddRows(int64_t k, const V (&scale)[M], V (&distance)[kVectors]) {
    const StridedRows& rows = *rows_;
    const int64_t lag = call_.lag;
    const double* pattern[M];
    const double* partner[M];
    for (int m = 0; m < M; ++m) {
      pattern[m] = rows.pattern[m] + (k + kVectors - 1 - rows.pattern_first) * kWidth;
      partner[m] = rows.partner[m] + (lag + kVectors - 1) * kWidth;
      if constexpr (kCareful) {
        pattern[m] = After(pattern[m]);
        partner[m] = After(partner[m]);
      }
    }
    for (int v = 0; v < kVectors; ++v) distance[v] = L::Zero();
    if constexpr (kVectors <= 8) {
      if (lag < kVectors - 1) {
        // The careful pass is rare: its short lags stay a loop, not an
        // unrolled copy per lag.
        if constexpr (kCareful)
          ShortLagLoop(lag, pattern, partner, scale, distance);
        else
          ShortLagRows<0>(lag, pattern, partner, scale, distance);
        return;
      }
    }
    // The first kVectors - 1 rows reach the upper vectors only, the last
    // kVectors - 1 the lower ones. (Recursive templates rather than lambdas:
    // a lambda's captured reference keeps the sums in memory.)
    EdgeRows<0, true>(0, pattern, partner, scale, distance);
    for (int64_t s = kVectors - 1; s <= lag; ++s)
      AddRow<0, kVectors - 1>(pattern, partner, s, scale, distance);
    EdgeRows<0, false>(lag + 1, pattern, partner, scale, distance);
  }

  // Row s0 + kI of the first edge (kHead) or of the last.
  template <int kI, bool kHead>
  TESSARY_INLINE void EdgeRows(int64_t s0, const double* const (&pattern)[M],
                               const double* const (&partner)[M], const V (&scale)[M],
                               V (&distance)[kVectors]) {
    if constexpr (kHead)
      AddRow<kVectors - 1 - kI, kVectors - 1>(pattern, partner, s0 + kI, scale, distance);
    else
      AddRow<0, kVectors - 2 - kI>(pattern, partner, s0 + kI, scale, distance);
    if constexpr (kI + 2 < kVectors) EdgeRows<kI + 1, kHead>(s0, pattern, partner, scale, distance);
  }

  // Lags shorter than kVectors - 1, where every row is an edge, row by row.
  void ShortLagLoop(int64_t lag, const double* const (&pattern)[M],
                    const double* const (&partner)[M], const V (&scale)[M],
                    V (&distance)[kVectors]) {
    for (int64_t s = 0; s < lag + kVectors; ++s) {
      V square[M];
      for (int m = 0; m < M; ++m) {
        const V p = L::Mul(
            L::Sub(L::Load(pattern[m] - s * kWidth), L::Load(partner[m] - s * kWidth)), scale[m]);
        square[m] = L::Mul(p, p);
      }
      const int64_t lo = s < kVectors - 1 ? kVectors - 1 - s : 0;
      const int64_t hi = s <= lag ? kVectors - 1 : lag + kVectors - 1 - s;
      for (int64_t v = lo; v <= hi; ++v)
        for (int m = 0; m < M; ++m) distance[v] = L::Add(distance[v], square[m]);
    }
  }

  // Lags shorter than kVectors - 1, where every row is an edge, unrolled.
  template <int kLag>
  TESSARY_INLINE void ShortLagRows(int64_t lag, const double* const (&pattern)[M],
                                   const double* const (&partner)[M], const V (&scale)[M],
                                   V (&distance)[kVectors]) {
    if (lag == kLag) {
      ShortLagRow<kLag, 0>(pattern, partner, scale, distance);
    } else if constexpr (kLag + 2 < kVectors) {
      ShortLagRows<kLag + 1>(lag, pattern, partner, scale, distance);
    }
  }

  template <int kLag, int kS>
  TESSARY_INLINE void ShortLagRow(const double* const (&pattern)[M],
                                  const double* const (&partner)[M], const V (&scale)[M],
                                  V (&distance)[kVectors]) {
    AddRow<(kS < kVectors - 1 ? kVectors - 1 - kS : 0),
           (kS <= kLag ? kVectors - 1 : kLag + kVectors - 1 - kS)>(pattern, partner, kS, scale,
                                                                    distance);
    if constexpr (kS + 1 < kLag + kVectors)
      ShortLagRow<kLag, kS + 1>(pattern, partner, scale, distance);
  }

  // Row s's squared scaled differences added to vectors kLo .. kHi.
  template <int kLo, int kHi>
  TESSARY_INLINE void AddRow(const double* const (&pattern)[M], const double* const (&partner)[M],
                             int64_t s, const V (&scale)[M], V (&distance)[kVectors]) {
    V square[M];
    for (int m = 0; m < M; ++m) {
      const V p = L::Mul(L::Sub(L::Load(pattern[m] - s * kWidth), L::Load(partner[m] - s * kWidth)),
                         scale[m]);
      square[m] = L::Mul(p, p);
    }
    for (int m = 0; m < M; ++m)
      for (int v = kLo; v <= kHi; ++v) distance[v] = L::Add(distance[v], square[m]);
  }

  StridedRows* rows_ = nullptr;
  static constexpr int64_t kChunk = kDifferenceBuffer - kBars;

  // The optimistic pass of a point export: each batch of vectors runs
  // through every example with its distances, weights and rule sums in
  // registers. Lanes are independent, so each lane still takes its examples
  // in the scalar order.
  bool PointSteps(int64_t i0, double* values) {
    RuleState<L, kVectors> state;
    for (int v = 0; v < kVectors; v += kPointBatch)
      PointBatch(i0, v, state.first + v, state.second + v, state.count + v);
    if (RaisedFlags(state)) return false;
    Finish(call_.window, state, values);
    return true;
  }

  // The flags of an optimistic pass, read after its sums in doubles: every
  // operation of the block lies behind them.
  static bool RaisedFlags(const RuleState<L, kVectors>& state) {
    V done[3 * kVectors];
    for (int v = 0; v < kVectors; ++v) {
      done[3 * v] = state.first[v];
      done[3 * v + 1] = state.second[v];
      done[3 * v + 2] = state.count[v];
    }
    return ReadFlagsAfter(done) != 0;
  }

  static constexpr int kPointBatch = kVectors >= kPointVectors<L> ? kPointVectors<L> : 1;

  TESSARY_INLINE void PointBatch(int64_t i0, int v0, V* first_out, V* second_out, V* count_out) {
    constexpr int N = kPointBatch;
    const int64_t n = call_.window, h = call_.horizon;
    V current[M][N], scale[M];
    for (int m = 0; m < M; ++m) {
      scale[m] = L::Set(call_.scale[m]);
      for (int b = 0; b < N; ++b) current[m][b] = L::Load(series_[m] + i0 + (v0 + b) * kWidth);
    }
    V first[N], second[N], count[N];
    for (int b = 0; b < N; ++b) first[b] = second[b] = count[b] = L::Zero();
    const int64_t k_first = i0 - n - h + 1 + v0 * kWidth;
    const double* target = call_.target + k_first + h;
    for (int64_t j = 0; j < n; ++j) {
      V distance[N];
      for (int b = 0; b < N; ++b) {
        for (int m = 0; m < M; ++m) {
          const V p = L::Mul(L::Sub(L::Load(series_[m] + k_first + j + b * kWidth), current[m][b]),
                             scale[m]);
          distance[b] = m == 0 ? L::Mul(p, p) : L::Add(distance[b], L::Mul(p, p));
        }
      }
      WeightFactorsV<L> w[N];
      FastWeights<L, N>(distance, w);
      for (int b = 0; b < N; ++b) {
        const V y = L::Load(target + j + b * kWidth);
        if constexpr (R::kCountsPositives) count[b] = R::CountPositive(count[b], y);
        R::Take(WeightAsDouble<L>(w[b].u, w[b].r), y, first[b], second[b], first[b], second[b]);
      }
    }
    for (int b = 0; b < N; ++b) {
      first_out[b] = first[b];
      second_out[b] = second[b];
      count_out[b] = count[b];
    }
  }

  template <bool kCareful, bool kStrided>
  bool Steps(int64_t i0, bool* wide, double* values) {
    if constexpr (!kCareful && !kLagged) return PointSteps(i0, values);
    const int64_t n = call_.window, h = call_.horizon, lag = call_.lag;
    V current[M][kVectors];
    V scale[M];
    for (int m = 0; m < M; ++m) {
      scale[m] = L::Set(call_.scale[m]);
      if constexpr (!kLagged)
        for (int v = 0; v < kVectors; ++v)
          current[m][v] = L::Load(series_[m] + i0 + v * kWidth);
    }
    RuleState<L, kVectors> state;
    for (int v = 0; v < kVectors; ++v) {
      state.first[v] = L::Zero();
      state.second[v] = L::Zero();
      state.count[v] = L::Zero();
    }
    if (kCareful && *wide && !R::kWeightsAreDoubles) ToWide(state);
    bool needed_wide = false;
    // Lagged: step j computes the squared differences of step j + 2 and
    // sums those of step j + 1, stored a step before (no load waits for a
    // store in flight), while it weighs its own distances: the long chains
    // of additions overlap with the weights. Strided lanes need no stored
    // squares: step j computes the distances of step j + 1.
    const bool one_chunk = kLagged && !kStrided && lag < kChunk;
    alignas(64) double squares[kLagged && !kStrided ? 3 : 1][kLagged ? M : 1][kDifferenceRow];
    V next_distance[kVectors];
    for (int v = 0; v < kVectors; ++v) next_distance[v] = L::Zero();
    const int64_t k_first = i0 - n - h + 1;
    if constexpr (kStrided) {
      rows_->pattern_first = rows_->target_first = kNoRows;
      CoverPattern<kCareful>(k_first);
      StridedDistances<kCareful>(k_first, scale, next_distance);
    } else if (one_chunk) {
      Squares(k_first, n + h - 1, 0, lag + 1, scale, squares[0]);
      if (n > 1) Squares(k_first + 1, n + h - 2, 0, lag + 1, scale, squares[1]);
      Sum(0, lag + 1, squares[0], next_distance);
    }

    for (int64_t j = 0; j < n; ++j) {
      const int64_t k0 = k_first + j;  // pattern bar of the first lane
      V distance[kVectors];
      if constexpr (kStrided) {
        for (int v = 0; v < kVectors; ++v) distance[v] = next_distance[v];
        if (j + 1 < n) {
          CoverPattern<kCareful>(k0 + 1);
          StridedDistances<kCareful>(k0 + 1, scale, next_distance);
        }
      } else if constexpr (kLagged) {
        if (one_chunk) {
          for (int v = 0; v < kVectors; ++v) distance[v] = next_distance[v];
          if (j + 2 < n)
            Squares(k0 + 2, n + h - 3 - j, 0, lag + 1, scale, squares[(j + 2) % 3]);
          if (j + 1 < n) {
            for (int v = 0; v < kVectors; ++v) next_distance[v] = L::Zero();
            Sum(0, lag + 1, squares[(j + 1) % 3], next_distance);
          }
        } else {
          ChunkedDistances(k0, n + h - 1 - j, lag, scale, squares[0], distance);
        }
      } else {
        for (int v = 0; v < kVectors; ++v) {
          for (int m = 0; m < M; ++m) {
            const double* series = kCareful ? After(series_[m]) : series_[m];
            const V x = L::Load(series + k0 + v * kWidth);
            const V p = L::Mul(L::Sub(x, current[m][v]), scale[m]);
            distance[v] = m == 0 ? L::Mul(p, p) : L::Add(distance[v], L::Mul(p, p));
          }
        }
      }
      if (kCareful && (ReadFlagsAfter(distance) | ReadFlagsAfter(next_distance)) != 0)
        return false;

      constexpr int kBatch = kVectors >= 2 ? 2 : 1;
      const double* target;
      if constexpr (kStrided)
        target = CoverTarget<kCareful>(k0 + h);
      else
        target = (kCareful ? After(call_.target) : call_.target) + k0 + h;
      if constexpr (!kCareful) {
        // Optimistic: the sums stay in doubles, each batch's weights go
        // straight into them.
        for (int v = 0; v < kVectors; v += kBatch) {
          WeightFactorsV<L> w[kBatch];
          FastWeights<L, kBatch>(*reinterpret_cast<const V(*)[kBatch]>(&distance[v]), w);
          for (int b = 0; b < kBatch; ++b) {
            const V y = L::Load(target + (v + b) * kWidth);
            if constexpr (R::kCountsPositives)
              state.count[v + b] = R::CountPositive(state.count[v + b], y);
            R::Take(WeightAsDouble<L>(w[b].u, w[b].r), y, state.first[v + b],
                    state.second[v + b], state.first[v + b], state.second[v + b]);
          }
        }
        continue;
      }
      WeightFactorsV<L> w[kVectors];
      V y[kVectors];
      for (int v = 0; v < kVectors; v += kBatch)
        FastWeights<L, kBatch>(*reinterpret_cast<const V(*)[kBatch]>(&distance[v]),
                               *reinterpret_cast<WeightFactorsV<L>(*)[kBatch]>(&w[v]));
      for (int v = 0; v < kVectors; ++v) {
        if constexpr (kCareful) {
          AfterVector(w[v].u);
          AfterVector(w[v].r);
        }
        y[v] = L::Load(target + v * kWidth);
        if constexpr (R::kCountsPositives) state.count[v] = R::CountPositive(state.count[v], y[v]);
      }

      if (!state.wide) {
        V first[kVectors], second[kVectors];
        FastStep<L, R>(state, w, y, first, second);
        unsigned flags = 0;
        if constexpr (kCareful) flags = ReadFlagsAfter(first) | ReadFlagsAfter(second);
        if (flags == 0 || R::kWeightsAreDoubles) {
          // A rule that takes weights rounded to doubles has its own sums
          // in doubles: the flags say nothing.
          if (flags != 0) ClearFlags();
          for (int v = 0; v < kVectors; ++v) {
            state.first[v] = first[v];
            state.second[v] = second[v];
          }
          continue;
        }
        ClearFlags();
        // A sum that is already infinite or NaN has no wide lanes.
        for (int v = 0; v < kVectors; ++v)
          if (L::Any(L::Not(L::And(L::IsFinite(state.first[v]), L::IsFinite(state.second[v])))))
            return false;
        ToWide(state);
        needed_wide = true;
      }
      if (!WideStep<L, R>(state, w, y)) return false;
      if (!needed_wide) {
        for (int v = 0; v < kVectors; ++v)
          if (L::Any(L::Lt(w[v].r, L::Set(-1000.0)))) needed_wide = true;
      }
      V done[2 * kVectors];
      for (int v = 0; v < kVectors; ++v) {
        done[2 * v] = L::Add(state.first_wide[v].exponent, state.first_wide[v].significand);
        done[2 * v + 1] = L::Add(state.second_wide[v].exponent, state.second_wide[v].significand);
      }
      if (ReadFlagsAfter(done) != 0) ClearFlags();
    }
    if constexpr (!kCareful) {
      if (RaisedFlags(state)) return false;
    }
    *wide = needed_wide;
    Finish(n, state, values);
    return true;
  }

  // Lagged distances: for example j every lane compares bar b = k - t with
  // b + g, g = n + h - 1 - j, at every offset t; the squared scaled
  // difference of each b is computed once and added where it belongs, in
  // the order t = 0 .. L, inputs in order.
  //
  // The squares of the offsets t0 .. t1-1 of the example whose first lane's
  // pattern bar is k0: out[m][b - (k0 - (t1 - 1))].
  void Squares(int64_t k0, int64_t gap, int64_t t0, int64_t t1, const V (&scale)[M],
               double (&out)[kLagged ? M : 1][kDifferenceRow]) {
    const int64_t base = k0 - (t1 - 1);  // lowest b of the chunk
    const int64_t values = (t1 - 1 - t0) + kBars;
    for (int m = 0; m < M; ++m) {
      const double* x = series_[m] + base;
      for (int64_t b = 0; b < values; b += kWidth) {
        // The last vector overlaps the one before rather than read past the
        // newest bar.
        const int64_t at = MinIndex(b, values - kWidth);
        const V p = L::Mul(L::Sub(L::Load(x + at), L::Load(x + at + gap)), scale[m]);
        L::Store(&out[m][at], L::Mul(p, p));
      }
    }
  }

  // distance += the squares of offsets t0 .. t1-1, in order.
  void Sum(int64_t t0, int64_t t1, const double (&squares)[kLagged ? M : 1][kDifferenceRow],
           V (&distance)[kVectors]) {
    if constexpr (kShuffledSums) {
      // The offsets fall from t1-1-t0 to 0, so the loads at offset + v * kWidth
      // start at every position of an aligned vector in turn and all but one
      // in kWidth would split a cache line (two loads each). Offsets go a
      // group of kWidth at a time instead: the group's aligned vectors, loaded
      // once, give every offset's vectors by one shuffle each. The last
      // aligned vector reaches at most kWidth - 1 values past the squares,
      // still inside the row; those lanes are shifted out.
      const int64_t top = t1 - 1 - t0;
      int first = static_cast<int>(top % kWidth);
      for (int64_t group = top / kWidth; group >= 0; --group, first = kWidth - 1) {
        const double* row[M];
        for (int m = 0; m < M; ++m) row[m] = &squares[m][group * kWidth];
        SumGroup<kWidth - 1>(first, row, distance);
      }
      return;
    }
    for (int64_t t = t0; t < t1; ++t) {
      const int64_t offset = t1 - 1 - t;
      for (int m = 0; m < M; ++m)
        for (int v = 0; v < kVectors; ++v)
          distance[v] = L::Add(distance[v], L::Load(&squares[m][offset + v * kWidth]));
    }
  }

  // The offsets kShift .. 0 of a group, those above `first` left out.
  template <int kShift>
  TESSARY_INLINE void SumGroup(int first, const double* const (&row)[M], V (&distance)[kVectors]) {
    if (kShift <= first) {
      for (int m = 0; m < M; ++m) {
        for (int v = 0; v < kVectors; ++v) {
          const double* at = row[m] + v * kWidth;
          V x;
          if constexpr (kShift == 0)
            x = L::LoadAligned(at);
          else
            x = L::template Shifted<kShift>(L::LoadAligned(at), L::LoadAligned(at + kWidth));
          distance[v] = L::Add(distance[v], x);
        }
      }
    }
    if constexpr (kShift > 0) SumGroup<kShift - 1>(first, row, distance);
  }

  // Lags too long for one buffer: chunks of offsets, each computed and summed.
  void ChunkedDistances(int64_t k0, int64_t gap, int64_t lag, const V (&scale)[M],
                        double (&squares)[kLagged ? M : 1][kDifferenceRow],
                        V (&distance)[kVectors]) {
    for (int v = 0; v < kVectors; ++v) distance[v] = L::Zero();
    for (int64_t t0 = 0; t0 <= lag; t0 += kChunk) {
      const int64_t t1 = MinIndex(lag + 1, t0 + kChunk);
      Squares(k0, gap, t0, t1, scale, squares);
      Sum(t0, t1, squares, distance);
    }
  }

  void Finish(int64_t n, const RuleState<L, kVectors>& state, double* values) {
    if (!state.wide && FastFinish(n, state, values)) return;
    alignas(64) double first[kVectors][kWidth], first_exp[kVectors][kWidth];
    alignas(64) double second[kVectors][kWidth], second_exp[kVectors][kWidth];
    alignas(64) double count[kVectors][kWidth];
    for (int v = 0; v < kVectors; ++v) {
      const WideV<L> a = state.wide ? state.first_wide[v] : WideFromNormal<L>(state.first[v]);
      const WideV<L> b = state.wide ? state.second_wide[v] : WideFromNormal<L>(state.second[v]);
      L::Store(first[v], a.significand);
      L::Store(first_exp[v], a.exponent);
      L::Store(second[v], b.significand);
      L::Store(second_exp[v], b.exponent);
      L::Store(count[v], state.count[v]);
    }
    for (int v = 0; v < kVectors; ++v) {
      for (int l = 0; l < kWidth; ++l) {
        const WideParts a{first[v][l], ExponentOf(first_exp[v][l])};
        const WideParts b{second[v][l], ExponentOf(second_exp[v][l])};
        values[v * kWidth + l] =
            ExactBarValue(kFamily, a, b, static_cast<int64_t>(count[v][l]), n);
      }
    }
  }

  // The last step in doubles: the same bits as the wide one unless an
  // operation overflows or underflows. False then, with flags cleared.
  bool FastFinish(int64_t n, const RuleState<L, kVectors>& state, double* values) {
    V result[kVectors];
    const V marker = L::Set(kMissingValue);
    const V examples = L::Set(static_cast<double>(n));
    for (int v = 0; v < kVectors; ++v) {
      typename L::Mask has_value;
      V value = R::Result(state.first[v], state.second[v], state.count[v], examples, has_value);
      value = L::Select(L::IsNaN(value), L::Set(__builtin_nan("")), value);
      result[v] = L::Select(has_value, value, marker);
    }
    if (ReadFlagsAfter(result) != 0) {
      ClearFlags();
      return false;
    }
    for (int v = 0; v < kVectors; ++v) L::Store(values + v * kWidth, result[v]);
    return true;
  }

  const EngineCall& call_;
  const double* series_[M];
};

// Fewer bars than a vector, one at a time with the examples in the lanes
// (frame/single_bar-inl.h).
template <class L, Family kFamily, int M>
void RunSingleBars(const EngineCall& call, int64_t begin, int64_t end);

// All computed bars of a call, newest first: blocks of kVectors vectors,
// then single vectors, then the remainder (one vector that overlaps the
// bars already done, only its new lanes kept, or bar by bar), and the
// marker bars last. Every block is stored only after all of it is
// computed, so an output inside a series reads nothing it wrote. False when
// the call computes no bar.
template <class L, Family kFamily, int M>
bool RunVectorBars(const EngineCall& call) {
  constexpr int kWidth = L::kWidth;
  constexpr int kVectors = 8;
  // Lagged calls that stride go first in blocks of 16 vectors where there
  // are 32 registers (AVX-512, the target with 8 lanes): each row's squares
  // serve twice as many vectors.
  constexpr int kWideVectors = IsLagged(kFamily) && kWidth == 8 ? 16 : kVectors;
  if (call.window <= 0) return false;
  alignas(64) double values[kWidth * kWideVectors];
  bool wide = false;
  int64_t top = call.count;  // bars top .. count-1 are done
  const auto block = [&](auto runner, int64_t i0, int64_t keep_below) {
    if (runner.Run(i0, &wide, values)) {
      for (int64_t i = i0; i < keep_below; ++i) call.output[i] = values[i - i0];
    } else {
      ClearFlags();
      call.exact_bars(call, i0, keep_below);
    }
  };
  if constexpr (kWideVectors > kVectors) {
    using Wide = BlockRunner<L, kFamily, M, kWideVectors>;
    if (Wide::Strides(call)) {
      static_assert(kWideVectors == 2 * kVectors);
      constexpr int64_t kHalf = kWidth * kVectors;
      while (top - call.first_bar >= 2 * kHalf) {
        top -= 2 * kHalf;
        if (Wide(call).Run(top, &wide, values)) {
          for (int64_t i = top; i < top + 2 * kHalf; ++i) call.output[i] = values[i - top];
        } else {
          block(BlockRunner<L, kFamily, M, kVectors>(call), top + kHalf, top + 2 * kHalf);
          block(BlockRunner<L, kFamily, M, kVectors>(call), top, top + kHalf);
        }
      }
    }
  }
  while (top - call.first_bar >= kWidth * kVectors) {
    top -= kWidth * kVectors;
    block(BlockRunner<L, kFamily, M, kVectors>(call), top, top + kWidth * kVectors);
  }
  while (top - call.first_bar >= kWidth) {
    top -= kWidth;
    block(BlockRunner<L, kFamily, M, 1>(call), top, top + kWidth);
  }
  // A remainder of up to 3/4 of a vector costs less one bar at a time (the
  // full vector's work spread over its lanes, plus one chain of sums per
  // bar) than one more vector of which it keeps a few lanes; a call with
  // fewer bars than a vector has no vector to overlap.
  if (top - call.first_bar > kWidth * 3 / 4 && top < call.count) {
    block(BlockRunner<L, kFamily, M, 1>(call), call.first_bar, top);
  } else if (top > call.first_bar) {
    RunSingleBars<L, kFamily, M>(call, call.first_bar, top);
  }
  for (int64_t i = MinIndex(call.first_bar, call.count) - 1; i >= 0; --i)
    call.output[i] = kMissingValue;
  return true;
}
