// The bar loop in lanes: consecutive bars in the lanes, so that for every
// example j the pattern values, the current values and the targets of a
// vector of bars are contiguous loads, and every lane keeps its own running
// distance and rule sums in exactly the scalar order. Generic over the lane
// type L; included inside the per-target namespace after the lanes, the
// weight and the lane rules.
//
// Exactness rests on the MXCSR flags. Each call starts with clean flags;
// the distances of a step are computed in doubles and are the wide values
// unless an operation overflowed or underflowed (OE, UE), in which case the
// block goes to the scalar engine. The rule sums run in doubles (fast) until
// an operation overflows or underflows, then in the wide format.

inline int64_t MinIndex(int64_t a, int64_t b) { return a < b ? a : b; }

// A lane's exponent as an integer; a zero's -inf (and a non-finite value's
// exponent, which means nothing) as 0.
inline int64_t ExponentOf(double e) { return e - e == 0 ? static_cast<int64_t>(e) : 0; }

inline constexpr unsigned kOverflowOrUnderflow = 0x0008u | 0x0010u;  // MXCSR OE | UE
inline constexpr unsigned kDefaultMxcsr = 0x1F80u;

// The flags raised so far, read only after every value in `after` exists:
// volatile asm statements keep their order, and each one here consumes a
// value, so the computation of those values cannot move past the read.
template <class L, int N>
unsigned ReadFlagsAfter(const typename L::V (&after)[N]) {
  for (int v = 0; v < N; ++v) __asm__ volatile("" : : "x"(after[v]));
  unsigned csr = 0;
  // The memory clobber keeps every store before it, and so the arithmetic
  // behind values that reach later steps through memory.
  __asm__ volatile("stmxcsr %0" : "=m"(csr) : : "memory");
  return csr & kOverflowOrUnderflow;
}

inline void ClearFlags() {
  unsigned csr = kDefaultMxcsr;
  __asm__ volatile("ldmxcsr %0" : : "m"(csr) : "memory");
}

// Makes a value opaque at this point of the volatile order: whatever is
// computed from it cannot be moved before the asm statements ahead of it.
template <class T>
inline T After(T value) {
  __asm__ volatile("" : "+r"(value));
  return value;
}
template <class L>
inline void AfterV(typename L::V& value) {
  __asm__ volatile("" : "+x"(value));
}

template <class L, int kVectors>
struct RuleState {
  using V = typename L::V;
  bool wide = false;
  // Predictors: T and S. Classifiers: the positive and the non-positive
  // class sums, and the positive count.
  V first[kVectors], second[kVectors], count[kVectors];
  WideV<L> first_wide[kVectors], second_wide[kVectors];
};

enum class RuleKind { kMean, kContrastPoint, kContrastLagged };

constexpr RuleKind KindOf(Family family) {
  return family == Family::kPredictPoint || family == Family::kPredictLagged
             ? RuleKind::kMean
             : (family == Family::kClassifyPoint ? RuleKind::kContrastPoint
                                                 : RuleKind::kContrastLagged);
}

template <class L, int kVectors>
void ToWide(RuleState<L, kVectors>& state) {
  for (int v = 0; v < kVectors; ++v) {
    state.first_wide[v] = WideFromDouble<L>(state.first[v]);
    state.second_wide[v] = WideFromDouble<L>(state.second[v]);
  }
  state.wide = true;
}

// One step of the rule in doubles for every vector, into new sums.
template <class L, RuleKind kKind, int kVectors>
void FastStep(const RuleState<L, kVectors>& state, const WeightFactorsV<L> (&w)[kVectors],
              const typename L::V (&y)[kVectors], typename L::V (&first)[kVectors],
              typename L::V (&second)[kVectors]) {
  using V = typename L::V;
  for (int v = 0; v < kVectors; ++v) {
    const V weight = WeightAsDouble<L>(w[v].u, w[v].r);
    if constexpr (kKind == RuleKind::kMean) {
      first[v] = L::Add(state.first[v], L::Mul(weight, y[v]));  // T + w y
      second[v] = L::Add(state.second[v], weight);              // S + w
    } else {
      const typename L::Mask positive = L::Gt(y[v], L::Zero());
      first[v] = L::AddWhere(positive, state.first[v], weight);
      second[v] = L::AddWhere(L::Not(positive), state.second[v], weight);
    }
  }
}

// One step in the wide format. False when a lane holds something the wide
// lanes do not represent (a NaN weight; for the predictors a non-finite
// target): the block then goes to the scalar engine.
template <class L, RuleKind kKind, int kVectors>
bool WideStep(RuleState<L, kVectors>& state, const WeightFactorsV<L> (&w)[kVectors],
              const typename L::V (&y)[kVectors]) {
  using Mask = typename L::Mask;
  Mask unsupported = L::IsNaN(w[0].u);
  for (int v = 1; v < kVectors; ++v) unsupported = L::Or(unsupported, L::IsNaN(w[v].u));
  if constexpr (kKind == RuleKind::kMean) {
    for (int v = 0; v < kVectors; ++v) {
      unsupported = L::Or(unsupported, L::Not(L::IsFinite(y[v])));
    }
  }
  if (L::Any(unsupported)) return false;
  for (int v = 0; v < kVectors; ++v) {
    const WideV<L> weight = WeightAsWide<L>(w[v].u, w[v].r);
    if constexpr (kKind == RuleKind::kMean) {
      const WideV<L> product = WideMultiply<L>(weight, WideFromDouble<L>(y[v]));
      state.first_wide[v] = WideAdd<L>(state.first_wide[v], product);
      state.second_wide[v] = WideAdd<L>(state.second_wide[v], weight);
    } else {
      const Mask positive = L::Gt(y[v], L::Zero());
      const WideV<L> sum = WideAdd<L>(
          WideSelect<L>(positive, state.first_wide[v], state.second_wide[v]), weight);
      state.first_wide[v] = WideSelect<L>(positive, sum, state.first_wide[v]);
      state.second_wide[v] = WideSelect<L>(positive, state.second_wide[v], sum);
    }
  }
  return true;
}

template <int M, bool kLagged>
struct PatternTraits {
  static constexpr int kInputs = M;
  static constexpr bool kIsLagged = kLagged;
};

// The squared scaled differences of one lagged step are kept per input in a
// buffer of this many values, whatever the lag: longer lags go in chunks.
inline constexpr int kDifferenceBuffer = 320;
// Rows are this long, so that the same position of two rows is not a
// multiple of 4 KiB apart (a load would then wait on an unrelated store).
inline constexpr int kDifferenceRow = kDifferenceBuffer + 24;

template <class L, Family kFamily, int M, int kVectors>
class BlockRunner {
 public:
  using V = typename L::V;
  static constexpr int kWidth = L::kWidth;
  static constexpr int kBars = kWidth * kVectors;
  static constexpr RuleKind kKind = KindOf(kFamily);
  static constexpr bool kLagged =
      kFamily == Family::kPredictLagged || kFamily == Family::kClassifyLagged;

  explicit BlockRunner(const EngineCall& call) : call_(call) {}

  // Computes the bars i0 .. i0 + kBars - 1 into values[]. False when the
  // block must go to the scalar engine. `wide` carries the number format of
  // the sums from block to block. A block first runs optimistically, all in
  // doubles with no look at the flags until its end; a block that raised
  // one, or that follows a block that needed the wide format, runs again
  // with the flags read at every step.
  bool Run(int64_t i0, bool* wide, double* values) {
    if (!*wide) {
      if (Steps<false>(i0, wide, values)) return true;
      ClearFlags();
    }
    return Steps<true>(i0, wide, values);
  }

 private:
  static constexpr int64_t kChunk = kDifferenceBuffer - kBars;

  template <bool kCareful>
  bool Steps(int64_t i0, bool* wide, double* values) {
    const int64_t n = call_.window, h = call_.horizon, lag = call_.lag;
    V current[M][kVectors];
    V scale[M];
    for (int m = 0; m < M; ++m) {
      scale[m] = L::Set(call_.scale[m]);
      if constexpr (!kLagged)
        for (int v = 0; v < kVectors; ++v)
          current[m][v] = L::Load(call_.series[m] + i0 + v * kWidth);
    }
    RuleState<L, kVectors> state;
    for (int v = 0; v < kVectors; ++v) {
      state.first[v] = L::Zero();
      state.second[v] = L::Zero();
      state.count[v] = L::Zero();
    }
    if (kCareful && *wide && kKind != RuleKind::kContrastPoint) ToWide(state);
    bool needed_wide = false;
    // Lagged: step j computes the squared differences of step j + 2 and
    // sums those of step j + 1, stored a step before (no load waits for a
    // store in flight), while it weighs its own distances: the long chains
    // of additions overlap with the weights.
    const bool one_chunk = kLagged && lag < kChunk;
    alignas(64) double squares[kLagged ? 3 : 1][kLagged ? M : 1][kDifferenceRow];
    V next_distance[kVectors];
    for (int v = 0; v < kVectors; ++v) next_distance[v] = L::Zero();
    const int64_t k_first = i0 - n - h + 1;
    if (one_chunk) {
      Squares(k_first, n + h - 1, 0, lag + 1, scale, squares[0]);
      if (n > 1) Squares(k_first + 1, n + h - 2, 0, lag + 1, scale, squares[1]);
      Sum(0, lag + 1, squares[0], next_distance);
    }

    for (int64_t j = 0; j < n; ++j) {
      const int64_t k0 = k_first + j;  // pattern bar of the first lane
      V distance[kVectors];
      if constexpr (kLagged) {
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
            const double* series = kCareful ? After(call_.series[m]) : call_.series[m];
            const V x = L::Load(series + k0 + v * kWidth);
            const V p = L::Mul(L::Sub(x, current[m][v]), scale[m]);
            distance[v] = m == 0 ? L::Mul(p, p) : L::Add(distance[v], L::Mul(p, p));
          }
        }
      }
      if (kCareful && (ReadFlagsAfter<L>(distance) | ReadFlagsAfter<L>(next_distance)) != 0)
        return false;

      WeightFactorsV<L> w[kVectors];
      V y[kVectors];
      constexpr int kBatch = kVectors >= 2 ? 2 : 1;
      for (int v = 0; v < kVectors; v += kBatch)
        FastWeights<L, kBatch>(*reinterpret_cast<const V(*)[kBatch]>(&distance[v]),
                               *reinterpret_cast<WeightFactorsV<L>(*)[kBatch]>(&w[v]));
      const double* target = (kCareful ? After(call_.target) : call_.target) + k0 + h;
      for (int v = 0; v < kVectors; ++v) {
        if constexpr (kCareful) {
          AfterV<L>(w[v].u);
          AfterV<L>(w[v].r);
        }
        y[v] = L::Load(target + v * kWidth);
        if constexpr (kKind != RuleKind::kMean)
          state.count[v] = L::AddWhere(L::Gt(y[v], L::Zero()), state.count[v], L::Set(1.0));
      }

      if (!state.wide) {
        V first[kVectors], second[kVectors];
        FastStep<L, kKind>(state, w, y, first, second);
        unsigned flags = 0;
        if constexpr (kCareful) flags = ReadFlagsAfter<L>(first) | ReadFlagsAfter<L>(second);
        if (flags == 0 || kKind == RuleKind::kContrastPoint) {
          // The point classifiers round each weight to a double by
          // definition; their flags say nothing.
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
      if (!WideStep<L, kKind>(state, w, y)) return false;
      if (!needed_wide) {
        for (int v = 0; v < kVectors; ++v)
          if (L::Any(L::Lt(w[v].r, L::Set(-1000.0)))) needed_wide = true;
      }
      V done[2 * kVectors];
      for (int v = 0; v < kVectors; ++v) {
        done[2 * v] = L::Add(state.first_wide[v].exponent, state.first_wide[v].significand);
        done[2 * v + 1] = L::Add(state.second_wide[v].exponent, state.second_wide[v].significand);
      }
      if (ReadFlagsAfter<L>(done) != 0) ClearFlags();
    }
    if constexpr (!kCareful) {
      // Every operation of the block lies behind these values.
      V done[3 * kVectors];
      for (int v = 0; v < kVectors; ++v) {
        done[3 * v] = state.first[v];
        done[3 * v + 1] = state.second[v];
        done[3 * v + 2] = state.count[v];
      }
      if (ReadFlagsAfter<L>(done) != 0) return false;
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
      const double* x = call_.series[m] + base;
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
    for (int64_t t = t0; t < t1; ++t) {
      const int64_t offset = t1 - 1 - t;
      for (int m = 0; m < M; ++m)
        for (int v = 0; v < kVectors; ++v)
          distance[v] = L::Add(distance[v], L::Load(&squares[m][offset + v * kWidth]));
    }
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
        double& out = values[v * kWidth + l];
        if constexpr (kKind == RuleKind::kMean) {
          out = FinishWeightedMean(a, b);
        } else {
          const auto positive = static_cast<int64_t>(count[v][l]);
          out = FinishClassContrast(kKind == RuleKind::kContrastPoint, a, positive, b,
                                    n - positive);
        }
      }
    }
  }

  // The last step in doubles: the same bits as the wide one unless an
  // operation overflows or underflows. False then, with flags cleared.
  bool FastFinish(int64_t n, const RuleState<L, kVectors>& state, double* values) {
    V result[kVectors];
    const V marker = L::Set(kMissingValue);
    for (int v = 0; v < kVectors; ++v) {
      V value;
      typename L::Mask has_value;
      if constexpr (kKind == RuleKind::kMean) {
        value = L::Div(state.first[v], state.second[v]);
        has_value = L::Gt(state.second[v], L::Zero());
      } else {
        const V positive_count = state.count[v];
        const V negative_count = L::Sub(L::Set(static_cast<double>(n)), positive_count);
        const typename L::Mask has_positive = L::Gt(positive_count, L::Zero());
        const typename L::Mask has_negative = L::Gt(negative_count, L::Zero());
        const V positive_mean =
            L::Select(has_positive,
                      L::Div(state.first[v], L::Select(has_positive, positive_count, L::Set(1.0))),
                      L::Zero());
        const V negative_mean = L::Select(
            has_negative,
            L::Div(state.second[v], L::Select(has_negative, negative_count, L::Set(1.0))),
            L::Zero());
        const V mean_sum = L::Add(negative_mean, positive_mean);
        has_value = L::Gt(mean_sum, L::Zero());
        value = L::Div(L::Sub(positive_mean, negative_mean),
                       L::Select(has_value, mean_sum, L::Set(1.0)));
      }
      value = L::Select(L::IsNaN(value), L::Set(__builtin_nan("")), value);
      result[v] = L::Select(has_value, value, marker);
    }
    if (ReadFlagsAfter<L>(result) != 0) {
      ClearFlags();
      return false;
    }
    for (int v = 0; v < kVectors; ++v) L::Store(values + v * kWidth, result[v]);
    return true;
  }

  const EngineCall& call_;
};

// All computed bars of a call, newest first: blocks of kVectors vectors,
// then single vectors, then one vector that overlaps the bars already done
// (only its new lanes are kept), and the marker bars last. Every block is
// stored only after all of it is computed, so an output inside a series
// reads nothing it wrote. False when the call is too short for one vector.
template <class L, Family kFamily, int M>
bool RunVectorBars(const EngineCall& call) {
  constexpr int kWidth = L::kWidth;
  constexpr int kVectors = 8;
  if (call.window <= 0 || call.count - call.first_bar < kWidth) return false;
  alignas(64) double values[kWidth * kVectors];
  bool wide = false;
  int64_t top = call.count;  // bars top .. count-1 are done
  const auto block = [&](auto runner, int64_t i0, int64_t keep_below) {
    if (runner.Run(i0, &wide, values)) {
      for (int64_t i = i0; i < keep_below; ++i) call.output[i] = values[i - i0];
    } else {
      ClearFlags();
      ScalarBarRange(call, i0, keep_below);
    }
  };
  while (top - call.first_bar >= kWidth * kVectors) {
    top -= kWidth * kVectors;
    block(BlockRunner<L, kFamily, M, kVectors>(call), top, top + kWidth * kVectors);
  }
  while (top - call.first_bar >= kWidth) {
    top -= kWidth;
    block(BlockRunner<L, kFamily, M, 1>(call), top, top + kWidth);
  }
  if (top > call.first_bar) block(BlockRunner<L, kFamily, M, 1>(call), call.first_bar, top);
  for (int64_t i = MinIndex(call.first_bar, call.count) - 1; i >= 0; --i)
    call.output[i] = kMissingValue;
  return true;
}

template <Family kValue>
struct FamilyTag {
  static constexpr Family kFamily = kValue;
};

// The entry of one target: the export's family and number of inputs.
inline bool RunEngine(const EngineCall& call) {
  const auto by_inputs = [&](auto family_tag) {
    constexpr Family kFamily = decltype(family_tag)::kFamily;
    if constexpr (kFamily == Family::kPredictPoint || kFamily == Family::kClassifyPoint) {
      switch (call.inputs) {
        case 2: return RunVectorBars<Lanes, kFamily, 2>(call);
        case 3: return RunVectorBars<Lanes, kFamily, 3>(call);
        case 4: return RunVectorBars<Lanes, kFamily, 4>(call);
        case 5: return RunVectorBars<Lanes, kFamily, 5>(call);
        case 6: return RunVectorBars<Lanes, kFamily, 6>(call);
      }
    } else {
      switch (call.inputs) {
        case 1: return RunVectorBars<Lanes, kFamily, 1>(call);
        case 2: return RunVectorBars<Lanes, kFamily, 2>(call);
        case 3: return RunVectorBars<Lanes, kFamily, 3>(call);
        case 4: return RunVectorBars<Lanes, kFamily, 4>(call);
      }
    }
    return false;
  };
  switch (call.family) {
    case Family::kPredictPoint:
      return by_inputs(FamilyTag<Family::kPredictPoint>());
    case Family::kPredictLagged:
      return by_inputs(FamilyTag<Family::kPredictLagged>());
    case Family::kClassifyPoint:
      return by_inputs(FamilyTag<Family::kClassifyPoint>());
    case Family::kClassifyLagged:
      return by_inputs(FamilyTag<Family::kClassifyLagged>());
  }
  return false;
}
