// Additive synthesis of the game's sounds. Every sound is a sum of notes; a
// note is a few sine partials under one envelope (attack, optional decay per
// partial, release fade). Partials run as rotating phasors, not sin() per
// sample, so the 24 s music renders quickly at start-up.
#include "engine/assets/sounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

namespace tv {
namespace {

constexpr int kRate = 44100;
constexpr double kTwoPi = 2 * std::numbers::pi;

struct Partial {
  double ratio = 1;  // of the note's frequency
  double amp = 1;
  double tau = 0;  // exponential decay time in seconds; 0 holds
};

std::vector<Partial> fundamentalOnly() {
  std::vector<Partial> p(1);
  p[0].ratio = 1;
  p[0].amp = 1;
  return p;
}

struct Note {
  double start = 0;  // seconds
  double freq = 440;
  double amp = 1;
  double length = 1;  // seconds, release included
  double attack = 0.005;
  double release = 0.05;  // smooth fade at the end of length
  // Built by a function: GCC 12 at -O3 misreads a braced default here as
  // possibly uninitialised.
  std::vector<Partial> partials = fundamentalOnly();
  double glideFrom = 0;  // >0: the pitch starts this many times higher...
  double glideTau = 0;   // ...and falls to freq with this time constant
};

double midiFreq(int note) {
  return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

void addNote(std::vector<float>& out, const Note& n) {
  const auto first = static_cast<int64_t>(std::lround(n.start * kRate));
  const auto count = static_cast<int64_t>(n.length * kRate);
  const auto attackN = std::max<int64_t>(1, static_cast<int64_t>(n.attack * kRate));
  const auto releaseN = std::max<int64_t>(1, static_cast<int64_t>(n.release * kRate));
  // Plain doubles, not std::complex: this loop runs tens of millions of
  // times for the music and must stay quick in debug builds too.
  struct Osc {
    double re = 1, im = 0;  // angle 0: every partial starts from silence
    double stepRe, stepIm, ratio, amp, decay, env = 1;
  };
  std::vector<Osc> oscs;
  for (const Partial& p : n.partials) {
    const double w = kTwoPi * n.freq * p.ratio / kRate;
    oscs.push_back({1, 0, std::cos(w), std::sin(w), p.ratio, p.amp,
                    p.tau > 0 ? std::exp(-1.0 / (p.tau * kRate)) : 1.0});
  }
  // Raw pointers: debug builds do not inline vector access.
  Osc* const os = oscs.data();
  const size_t nOsc = oscs.size();
  float* const dst = out.data();
  const auto outSize = static_cast<int64_t>(out.size());
  auto smooth = [](double t) { return t * t * (3 - 2 * t); };  // 0..1, flat at both ends
  for (int64_t i = 0; i < count; ++i) {
    const int64_t at = first + i;
    double env = n.amp;
    if (i < attackN) env *= smooth(static_cast<double>(i) / attackN);
    if (const int64_t left = count - 1 - i; left < releaseN)
      env *= smooth(static_cast<double>(left) / releaseN);
    // A falling pitch needs the step recomputed from the current frequency.
    double glide = 1;
    if (n.glideFrom > 0)
      glide = 1 + (n.glideFrom - 1) * std::exp(-(static_cast<double>(i) / kRate) / n.glideTau);
    double v = 0;
    for (size_t k = 0; k < nOsc; ++k) {
      Osc& o = os[k];
      v += o.im * o.amp * o.env;
      if (n.glideFrom > 0) {
        const double w = kTwoPi * n.freq * glide * o.ratio / kRate;
        o.stepRe = std::cos(w);
        o.stepIm = std::sin(w);
      }
      const double re = o.re * o.stepRe - o.im * o.stepIm;
      o.im = o.re * o.stepIm + o.im * o.stepRe;
      o.re = re;
      o.env *= o.decay;
    }
    // Keep the phasors on the unit circle over long notes.
    if ((i & 1023) == 1023)
      for (size_t k = 0; k < nOsc; ++k) {
        const double len = std::sqrt(os[k].re * os[k].re + os[k].im * os[k].im);
        os[k].re /= len;
        os[k].im /= len;
      }
    if (at >= 0 && at < outSize) dst[at] += static_cast<float>(env * v);
  }
}

// Deterministic white noise in -1..1 (a fixed LCG; no run-to-run variance).
class Noise {
 public:
  float next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(state_ >> 8) * (2.0f / 16777216.0f) - 1.0f;
  }

 private:
  uint32_t state_ = 0x2545f491u;
};

// A burst of noise through a one-pole low-pass (cutoffHz) and, if highPassHz
// is set, a one-pole high-pass, under a fast attack and exponential decay.
void addNoiseBurst(std::vector<float>& out, double start, double amp, double tau, double cutoffHz,
                   double highPassHz = 0) {
  Noise noise;
  const double a = 1 - std::exp(-kTwoPi * cutoffHz / kRate);
  const double hp = highPassHz > 0 ? std::exp(-kTwoPi * highPassHz / kRate) : 0;
  double lp = 0, prevIn = 0, hpOut = 0, env = amp;
  const double decay = std::exp(-1.0 / (tau * kRate));
  const auto first = static_cast<size_t>(start * kRate);
  const size_t attackN = kRate / 2000;  // 0.5 ms
  for (size_t i = first; i < out.size() && env > 1e-5; ++i) {
    lp += a * (noise.next() - lp);
    double v = lp;
    if (highPassHz > 0) {
      hpOut = hp * (hpOut + lp - prevIn);
      prevIn = lp;
      v = hpOut;
    }
    const double ramp = i - first < attackN ? double(i - first) / attackN : 1.0;
    out[i] += static_cast<float>(v * env * ramp);
    env *= decay;
  }
}

// Scales to the given peak (fraction of full scale), fades the ends to exact
// zero and converts to int16.
Sound finish(std::string name, std::vector<float> x, double peak, double fadeSeconds) {
  float maxAbs = 0;
  for (float v : x) maxAbs = std::max(maxAbs, std::abs(v));
  const double gain = maxAbs > 0 ? peak * 32767.0 / maxAbs : 0;
  const auto fadeN = std::max<size_t>(1, static_cast<size_t>(fadeSeconds * kRate));
  Sound s;
  s.name = std::move(name);
  s.sampleRate = kRate;
  s.samples.resize(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    double g = gain;
    const size_t fromEnd = x.size() - 1 - i;
    if (i < fadeN) g *= double(i) / fadeN;
    if (fromEnd < fadeN) g *= double(fromEnd) / fadeN;
    s.samples[i] = static_cast<int16_t>(std::clamp(std::lround(x[i] * g), -32767L, 32767L));
  }
  return s;
}

std::vector<float> buffer(double seconds) {
  return std::vector<float>(static_cast<size_t>(seconds * kRate), 0.0f);
}

}  // namespace

Sound makeClickSound() {
  auto x = buffer(0.03);
  // A high blip with a fast decay, softened by a breath of filtered noise.
  Note blip;
  blip.freq = 2400;
  blip.length = 0.03;
  blip.attack = 0.0006;
  blip.release = 0.01;
  blip.partials = {{1, 1.0, 0.0035}, {1.62, 0.35, 0.0022}};
  addNote(x, blip);
  addNoiseBurst(x, 0, 0.5, 0.0015, 6000, 1500);
  return finish("click", std::move(x), 0.3, 0.001);
}

Sound makePoleSound() {
  auto x = buffer(0.26);
  // The modes of a struck wooden bar are inharmonic (about 1 : 2.76 : 5.40);
  // the higher ones die first, which is what makes it sound like wood.
  Note tok;
  tok.freq = 620;
  tok.length = 0.26;
  tok.attack = 0.0008;
  tok.release = 0.06;
  tok.partials = {{1, 1.0, 0.055}, {2.76, 0.45, 0.022}, {5.40, 0.18, 0.010}, {0.31, 0.25, 0.04}};
  addNote(x, tok);
  addNoiseBurst(x, 0, 0.35, 0.002, 3500);
  return finish("pole", std::move(x), 0.55, 0.002);
}

Sound makeLandingSound() {
  auto x = buffer(0.45);
  // A low body whose pitch drops as it settles, a soft knock of noise, and
  // two quiet modes that ring a little longer.
  Note body;
  body.freq = 62;
  body.length = 0.45;
  body.attack = 0.002;
  body.release = 0.15;
  body.partials = {{1, 1.0, 0.09}, {2.0, 0.2, 0.05}};
  body.glideFrom = 2.2;
  body.glideTau = 0.03;
  addNote(x, body);
  Note ring;
  ring.freq = 240;
  ring.amp = 0.22;
  ring.length = 0.45;
  ring.attack = 0.004;
  ring.release = 0.15;
  ring.partials = {{1, 1.0, 0.12}, {1.57, 0.5, 0.08}};
  addNote(x, ring);
  addNoiseBurst(x, 0, 0.6, 0.014, 700);
  return finish("landing", std::move(x), 0.6, 0.002);
}

namespace {

Sound renderMusic() {
  // 80 beats a minute, four chords of two 4/4 bars each: 24 s. Notes that
  // would ring past the end are shortened to fade out by it, and the first
  // notes swell from silence, so the loop point has no click and only a
  // brief dip of the pad.
  constexpr double beat = 0.75;
  constexpr double chordLen = 8 * beat;
  constexpr double total = 4 * chordLen;
  auto x = buffer(total);
  auto add = [&x](Note n) {
    if (n.start + n.length > total) {
      n.length = total - n.start;
      n.release = std::min({n.release, n.length * 0.8, 0.3});
    }
    addNote(x, n);
  };

  struct Chord {
    int bass;
    std::vector<int> pad;
    std::vector<int> arp;  // five rising tones
  };
  const Chord chords[4] = {
      {41, {53, 57, 60, 64}, {60, 64, 65, 69, 72}},  // Fmaj7
      {38, {50, 53, 57, 60}, {57, 60, 62, 65, 69}},  // Dm7
      {34, {46, 50, 53, 57}, {58, 62, 65, 69, 70}},  // Bbmaj7
      {36, {48, 53, 55, 58}, {55, 58, 60, 65, 67}},  // C7sus4
  };
  const int arpPattern[16] = {0, 2, 4, 2, 1, 3, 4, 3, 0, 2, 4, 3, 1, 3, 2, 1};
  const double arpVel[16] = {1, .6, .8, .6, .9, .6, .8, .6, 1, .6, .8, .6, .9, .6, .7, .5};

  const std::vector<Partial> triangle = {{1, 1, 0}, {3, 1.0 / 9, 0}, {5, 1.0 / 25, 0}};

  for (int c = 0; c < 4; ++c) {
    const Chord& ch = chords[c];
    const double t0 = c * chordLen;
    // Pad: a slow swell that overlaps the next chord.
    for (int n : ch.pad)
      for (double detune : {0.998, 1.002}) {
        Note p;
        p.start = t0;
        p.freq = midiFreq(n) * detune;
        p.amp = 0.045;
        p.attack = 1.2;
        p.length = chordLen + 0.9;
        p.release = 1.5;
        p.partials = triangle;
        add(p);
      }
    // Bass: the root on beats 1 and 5.
    for (int half = 0; half < 2; ++half) {
      Note b;
      b.start = t0 + half * 4 * beat;
      b.freq = midiFreq(ch.bass);
      b.amp = 0.22;
      b.attack = 0.02;
      b.length = 3.8 * beat;
      b.release = 0.4;
      b.partials = {{1, 1, 2.0}, {2, 0.12, 0.8}};
      add(b);
    }
    // Arpeggio in eighths.
    for (int i = 0; i < 16; ++i) {
      Note a;
      a.start = t0 + i * beat / 2;
      a.freq = midiFreq(ch.arp[static_cast<size_t>(arpPattern[i])]);
      a.amp = 0.14 * arpVel[i];
      a.attack = 0.006;
      a.length = 0.9;
      a.release = 0.25;
      a.partials = {{1, 1, 0.55}, {2, 0.22, 0.3}, {3, 0.06, 0.15}};
      add(a);
    }
  }
  // A slow, sparse melody: (midi note, start beat, length in beats).
  struct MelodyNote {
    int note;
    double at, len;
  };
  const MelodyNote melody[] = {
      {72, 0, 2},  {69, 2, 2},  {67, 4, 3},  {69, 7, 1},  {65, 8, 2},  {69, 10, 2}, {76, 12, 4},
      {74, 16, 2}, {72, 18, 2}, {69, 20, 4}, {67, 24, 2}, {70, 26, 1}, {69, 27, 1}, {67, 28, 2},
  };
  for (const MelodyNote& m : melody) {
    Note n;
    n.start = m.at * beat;
    n.freq = midiFreq(m.note);
    n.amp = 0.11;
    n.attack = 0.03;
    n.length = m.len * beat + 0.3;
    n.release = 0.35;
    n.partials = {{1, 1, 1.4}, {2, 0.15, 0.6}, {4.01, 0.05, 0.25}};
    add(n);
  }
  return finish("music", std::move(x), 0.4, 0.01);
}

}  // namespace

Sound makeMusic() {
  // Every App loads the music; it is rendered once per process.
  static std::mutex mutex;
  static std::vector<int16_t> made;
  std::lock_guard lock(mutex);
  if (made.empty()) made = renderMusic().samples;
  Sound s;
  s.name = "music";
  s.samples = made;
  return s;
}

}  // namespace tv
