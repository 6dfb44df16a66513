// One bar at a time, its examples in the lanes: for calls with fewer
// computed bars than one vector (a live bar on a short tail of the series,
// the remainder of a whole-series call). For a vector of consecutive
// examples the pattern values and the targets are contiguous loads; every
// lane sums its distance in the scalar order (offsets t = 0 .. L, inputs in
// order) and weighs it with the fast weight. The rule then takes the
// examples one by one, oldest first, in one chain of scalar doubles: the
// scalar rule's order, and its bits while no operation overflows or
// underflows. A bar that raised such a flag runs again with the flags read
// after every chunk of examples: distances that raised one send the bar to
// the scalar engine; sums that did are taken again from that chunk on in the
// wide format, lane 0 of the wide lanes carrying them. Included inside a
// target's namespace after the lanes, the weight, the lane rules and the
// bar loop.

template <class L, Family kFamily, int M>
class SingleBarRunner {
 public:
  using V = typename L::V;
  using R = LaneRule<L, RuleOf<kFamily>>;
  static constexpr int kWidth = L::kWidth;
  static constexpr bool kLagged = IsLagged(kFamily);

  explicit SingleBarRunner(const EngineCall& call) : call_(call) {
    for (int m = 0; m < M; ++m) {
      series_[m] = call.series[m];
      scale_[m] = L::Set(call.scale[m]);
    }
  }

  // The value of bar i into *value; false when the bar must go to the scalar
  // engine (flags are then left for the caller to clear). The bar first
  // runs optimistically, all in doubles with the flags read once at its
  // end (a read waits for every operation before it); a bar that raised
  // one runs again with the flags read after every chunk.
  bool Run(int64_t i, double* value) {
    if (Steps<false>(i, value)) return true;
    ClearFlags();
    return Steps<true>(i, value);
  }

 private:
  // Vectors of examples weighed together: their long dependency chains
  // overlap.
  static constexpr int kVectors = 4;
  static constexpr int64_t kChunk = kWidth * kVectors;

  template <bool kCareful>
  bool Steps(int64_t i, double* value) {
    const int64_t n = call_.window, h = call_.horizon;
    const int64_t k_first = i - n - h + 1;  // pattern bar of example 0
    // Chunk arrays hold example j0 + e at kWidth + e; the slots before
    // take the part of an overlapping last vector that belongs to the
    // chunk before.
    alignas(64) double u[kWidth + kChunk], r[kWidth + kChunk], y[kWidth + kChunk];
    alignas(64) double first_terms[kWidth + kChunk], second_terms[kWidth + kChunk];
    double first = 0.0, second = 0.0;  // T and S, or the two class sums
    int64_t positives = 0;
    bool wide = false;
    WideV<L> first_wide{}, second_wide{};

    for (int64_t j0 = 0; j0 < n; j0 += kChunk) {
      const int64_t examples = MinIndex(kChunk, n - j0);
      // Where each vector of the chunk starts: past n - kWidth a vector
      // overlaps the one before instead of reading beyond example n - 1;
      // with fewer examples than a vector it is padded.
      int64_t start[kVectors];
      V distance[kVectors];
      for (int v = 0; v < kVectors; ++v) {
        start[v] = j0 + v * kWidth;
        if (start[v] >= n) continue;
        if (n >= kWidth) start[v] = MinIndex(start[v], n - kWidth);
      }
      Distances(i, k_first, n, start, distance);
      if (kCareful && ReadFlagsAfter(distance) != 0) return false;

      WeightFactorsV<L> w[kVectors];
      FastWeights<L, kVectors>(distance, w);
      V target[kVectors];
      for (int v = 0; v < kVectors; ++v) {
        if (start[v] >= n) {
          target[v] = L::Zero();
          continue;
        }
        const double* at = call_.target + k_first + start[v] + h;
        target[v] = n >= kWidth ? L::Load(at) : LoadFirst(at, n, 0.0);
      }

      if (!wide) {
        for (int v = 0; v < kVectors; ++v) {
          if (start[v] >= n) continue;
          const V weight = WeightAsDouble<L>(w[v].u, w[v].r);
          V a, b;
          if constexpr (R::kCountsPositives) {
            // Adding +0 leaves a sum (+0 or more, or NaN) unchanged.
            const typename L::Mask positive = L::Gt(target[v], L::Zero());
            a = L::Select(positive, weight, L::Zero());
            b = L::Select(positive, L::Zero(), weight);
          } else {
            a = L::Mul(weight, target[v]);
            b = weight;
          }
          double* slot = &first_terms[kWidth + start[v] - j0];
          L::Store(slot, a);
          L::Store(&second_terms[kWidth + start[v] - j0], b);
        }
        const double first_before = first, second_before = second;
        for (int64_t e = kWidth; e < kWidth + examples; ++e) {
          first = first + first_terms[e];
          second = second + second_terms[e];
        }
        unsigned flags = 0;
        if constexpr (kCareful) {
          const double sums[2] = {first, second};
          flags = ReadFlagsAfter(sums);
        }
        if (flags == 0 || R::kWeightsAreDoubles) {
          // A rule that takes weights rounded to doubles has its sums in
          // doubles by definition: the flags say nothing.
          if (flags != 0) ClearFlags();
          if constexpr (R::kCountsPositives) positives += Positives(target, start, j0, examples);
          continue;
        }
        ClearFlags();
        // A sum that is already infinite or NaN has no wide form.
        if (!IsFiniteDouble(first_before) || !IsFiniteDouble(second_before)) return false;
        first_wide = WideFromDouble<L>(L::Set(first_before));
        second_wide = WideFromDouble<L>(L::Set(second_before));
        wide = true;
      }

      // The wide format, one example at a time in lane 0 of every lane.
      for (int v = 0; v < kVectors; ++v) {
        if (start[v] >= n) continue;
        L::Store(&u[kWidth + start[v] - j0], w[v].u);
        L::Store(&r[kWidth + start[v] - j0], w[v].r);
        L::Store(&y[kWidth + start[v] - j0], target[v]);
      }
      for (int64_t e = kWidth; e < kWidth + examples; ++e) {
        // What the wide lanes do not represent goes to the scalar engine.
        if (u[e] != u[e]) return false;
        if (R::kWideNeedsFiniteTargets && !IsFiniteDouble(y[e])) return false;
        R::TakeWide(WeightAsWide<L>(L::Set(u[e]), L::Set(r[e])), L::Set(y[e]), first_wide,
                    second_wide);
      }
      if constexpr (R::kCountsPositives) positives += Positives(target, start, j0, examples);
      const V done[2] = {first_wide.significand, second_wide.significand};
      if (ReadFlagsAfter(done) != 0) ClearFlags();
    }

    if (wide) {
      alignas(64) double parts[4][kWidth];
      L::Store(parts[0], first_wide.significand);
      L::Store(parts[1], first_wide.exponent);
      L::Store(parts[2], second_wide.significand);
      L::Store(parts[3], second_wide.exponent);
      *value = ExactBarValue(kFamily, WideParts{parts[0][0], ExponentOf(parts[1][0])},
                             WideParts{parts[2][0], ExponentOf(parts[3][0])}, positives, n);
      return true;
    }
    return Finish<kCareful>(first, second, positives, n, value);
  }

  static bool IsFiniteDouble(double x) { return x - x == 0; }

  // p[0 .. valid-1], the other lanes `pad`.
  static V LoadFirst(const double* p, int64_t valid, double pad) {
    alignas(64) double lanes[kWidth];
    for (int l = 0; l < kWidth; ++l) lanes[l] = l < valid ? p[l] : pad;
    return L::Load(lanes);
  }

  // The distances of the examples start[v] .. start[v] + kWidth - 1 for the
  // vectors that have examples, 1 (a harmless stand-in) for the others.
  void Distances(int64_t i, int64_t k_first, int64_t n, const int64_t (&start)[kVectors],
                 V (&distance)[kVectors]) {
    for (int v = 0; v < kVectors; ++v) distance[v] = start[v] >= n ? L::Set(1.0) : L::Zero();
    const int64_t lag = kLagged ? call_.lag : 0;
    for (int64_t t = 0; t <= lag; ++t) {
      for (int m = 0; m < M; ++m) {
        const double now = series_[m][i - t];
        const V current = L::Set(now);
        for (int v = 0; v < kVectors; ++v) {
          if (start[v] >= n) continue;
          const double* x = series_[m] + k_first + start[v] - t;
          // Padding with the current value adds no flag: x - x is 0 or NaN.
          const V p = L::Mul(L::Sub(n >= kWidth ? L::Load(x) : LoadFirst(x, n, now), current),
                             scale_[m]);
          distance[v] = L::Add(distance[v], L::Mul(p, p));
        }
      }
    }
  }

  // How many of the chunk's examples have a positive target (NaN does not
  // count): each example once, although overlapping vectors hold some twice.
  static int64_t Positives(const V (&target)[kVectors], const int64_t (&start)[kVectors],
                           int64_t j0, int64_t examples) {
    int64_t count = 0;
    int64_t covered = j0;  // examples below this are counted
    for (int v = 0; v < kVectors; ++v) {
      const int64_t begin = start[v], end = MinIndex(start[v] + kWidth, j0 + examples);
      if (begin >= j0 + examples) continue;
      unsigned bits = L::Bits(L::Gt(target[v], L::Zero()));
      // Only the lanes of examples covered .. end-1.
      const int64_t skip = covered - begin;
      bits &= (1u << (end - begin)) - 1u;
      if (skip > 0) bits &= ~((1u << skip) - 1u);
      count += __builtin_popcount(bits);
      covered = end;
    }
    return count;
  }

  // The last step in doubles (the lane form's Result in lane 0), or the
  // scalar rule's where it overflows or underflows. Optimistic: false when
  // any operation of the bar raised a flag.
  template <bool kCareful>
  static bool Finish(double first, double second, int64_t positives, int64_t n, double* value) {
    typename L::Mask has_value;
    V result = R::Result(L::Set(first), L::Set(second), L::Set(static_cast<double>(positives)),
                         L::Set(static_cast<double>(n)), has_value);
    result = L::Select(L::IsNaN(result), L::Set(__builtin_nan("")), result);
    result = L::Select(has_value, result, L::Set(kMissingValue));
    const V done[1] = {result};
    if (ReadFlagsAfter(done) != 0) {
      if (!kCareful) return false;
      ClearFlags();
      *value = ExactBarValue(kFamily, WideParts{first, 0}, WideParts{second, 0}, positives, n);
      return true;
    }
    alignas(64) double lanes[kWidth];
    L::Store(lanes, result);
    *value = lanes[0];
    return true;
  }

  const EngineCall& call_;
  const double* series_[M];
  V scale_[M];
};

// The bars begin .. end-1, newest first, one at a time. Each bar's value is
// stored as soon as it is computed: bar i reads nothing above index i, so
// an output inside a series reads nothing it wrote.
template <class L, Family kFamily, int M>
void RunSingleBars(const EngineCall& call, int64_t begin, int64_t end) {
  SingleBarRunner<L, kFamily, M> runner(call);
  for (int64_t i = end - 1; i >= begin; --i) {
    double value;
    if (runner.Run(i, &value)) {
      call.output[i] = value;
    } else {
      ClearFlags();
      call.exact_bars(call, i, i + 1);
    }
  }
}
