// The wide format in lanes: a significand and an exponent per lane,
// operation for operation the WideDouble arithmetic, and the weight u 2^r as
// a double or a wide value. The output rules' lane forms keep their sums in
// plain doubles (the same bits while no operation overflows or underflows,
// which the engine checks on the processor's flags) and in this format after.
// Generic over the lane type; included inside a target's namespace.

template <class L>
struct WideV {
  typename L::V significand;  // [1, 2) with the sign, or a signed zero
  typename L::V exponent;     // integral; -inf for zeros, below every other
};

template <class L>
WideV<L> WideFromNormal(typename L::V x) {
  return {x, L::Set(0.0)};
}

// A finite double as a wide value.
template <class L>
WideV<L> WideFromDouble(typename L::V x) {
  return {L::Significand(x), L::Exponent(x)};
}

// A rounded double s in the normal range (or zero), times 2^k.
template <class L>
WideV<L> Normalised(typename L::V s, typename L::V k) {
  return {L::Significand(s), L::Add(k, L::Exponent(s))};
}

// a * b * 2^k rounded once, for finite a, b with |a|, |b| in [1/2, 2] or
// zero (WideDouble::ScaledProduct): below 2^-16393 the product is redone in
// the image of the double's subnormal range, 2^-1074 standing for 2^-16445.
template <class L>
WideV<L> WideScaledProduct(typename L::V a, typename L::V b, typename L::V k) {
  using V = typename L::V;
  const V p = L::Mul(a, b);
  WideV<L> result = Normalised<L>(p, k);
  const typename L::Mask tiny = L::AndNot(
      L::Eq(p, L::Zero()), L::Lt(result.exponent, L::Set(-16393.0)));
  if (L::Any(tiny)) {
    // image = k + 16445 - 1074 (below -1020 in tiny lanes); below -1077
    // even the image rounds to zero.
    const V image = L::Add(k, L::Set(15371.0));
    const typename L::Mask on_grid = L::AndNot(L::Lt(image, L::Set(-1077.0)), tiny);
    V value_or_zero = L::Mul(p, L::Zero());
    // Subnormal arithmetic is slow, so only lanes that land on the grid
    // take it; the others compute a harmless normal product meanwhile.
    if (L::Any(on_grid)) {
      const V image_b = L::Add(L::Select(on_grid, image, L::Set(-540.0)), L::Set(540.0));
      // Both factors normal, one rounding into the subnormal range.
      const V value = L::Mul(L::Mul(a, L::Set(0x1p-540)), L::Scale(b, image_b));
      value_or_zero = L::Select(on_grid, value, value_or_zero);
    }
    // Back from the image; scaled up first so that it is a normal double.
    const WideV<L> back =
        Normalised<L>(L::Mul(value_or_zero, L::Set(0x1p64)), L::Set(-64.0 - 15371.0));
    result.significand = L::Select(tiny, back.significand, result.significand);
    result.exponent = L::Select(tiny, back.exponent, result.exponent);
  }
  return result;
}

// a + b rounded once (WideDouble's operator+ for finite values): the
// smaller operand shifted into the larger one's frame exactly, the double
// sum the one rounding; past a gap of 60 the smaller is far below half a
// unit, so the gap is capped at 64.
template <class L>
WideV<L> WideAdd(const WideV<L>& a, const WideV<L>& b) {
  using V = typename L::V;
  // Both scaled to the larger exponent: one factor is 2^0, the other 2^-gap
  // (gap capped at 64; two zeros give NaN there, which the max turns to -64).
  const V top = L::Max(a.exponent, b.exponent);
  const V cap = L::Set(-64.0);
  const V s = L::Add(L::Scale(a.significand, L::Max(L::Sub(a.exponent, top), cap)),
                     L::Scale(b.significand, L::Max(L::Sub(b.exponent, top), cap)));
  return Normalised<L>(s, top);
}

template <class L>
WideV<L> WideMultiply(const WideV<L>& a, const WideV<L>& b) {
  return WideScaledProduct<L>(a.significand, b.significand, L::Add(a.exponent, b.exponent));
}

template <class L>
WideV<L> WideSelect(typename L::Mask m, const WideV<L>& yes, const WideV<L>& no) {
  return {L::Select(m, yes.significand, no.significand), L::Select(m, yes.exponent, no.exponent)};
}

// u 2^r rounded to a double, as WideDouble::ToDouble rounds: once, into the
// subnormals and to zero included.
template <class L>
typename L::V WeightAsDouble(typename L::V u, typename L::V r) {
  return L::ScaleRounded(u, r);
}

// The weight u 2^r as a wide value; u is finite (0, 1 or in [1/sqrt2, 2)).
template <class L>
WideV<L> WeightAsWide(typename L::V u, typename L::V r) {
  // u * 1 is exact; r may be a multiple of 1/16 that stands for its floor.
  return WideScaledProduct<L>(u, L::Set(1.0), L::FloorOfSixteenths(r));
}
