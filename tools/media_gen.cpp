// s3cev40-media: writes the jukebox's default media into a directory, made
// entirely from code, the same bytes on every run:
//
//   splash.bmp                      start-up picture naming the jukebox
//   daybreak.bmp   daybreak.raw     song 1, "daybreak" by Corvane
//   marlow.bmp     nightshade.raw   song 2, "nightshade" by Marlow Lake
//   varo.bmp       varo.raw         song 3, "all my days" by Kesh Varo
//   summit.bmp     summit.raw       song 4, "climb the hill" by Brasswing
//
// Songs are additive synthesis (partials with envelopes, a little stereo
// spread) ending in a fade; pictures are generated artwork with text in the
// firmware's own 8x16 font, scaled up. Both go through the converters'
// encoders (tools/lib), so the files are exactly what the converters write.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lib/output_file.hpp"
#include "tools/lib/picture.hpp"
#include "tools/lib/song.hpp"

// The firmware's font (firmware/common/src/font8x16.cpp): 16 bytes a glyph,
// top row first, bit 7 the leftmost pixel.
extern "C" const unsigned char font[4096];

namespace {

constexpr double kPi = 3.14159265358979323846;

struct GenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (std::string why = media::write_output_file(path, bytes); !why.empty()) throw GenError(why);
}

// A small deterministic generator for star fields and drum noise.
struct Lcg {
  uint32_t state;
  uint32_t next() { return state = state * 1664525u + 1013904223u; }
  double unit() { return (next() >> 8) / double(1 << 24); }  // [0, 1)
};

// ================================================================ songs

constexpr double kRate = media::kSongRate;
constexpr size_t kFrames = media::kSongBytes / media::kSongFrameBytes;  // 160000
constexpr double kTopPartial = 6800.0;  // Hz: partials above are left out (Nyquist 7812.5)
constexpr double kFadeIn = 0.01;        // s
constexpr double kFadeOut = 1.5;        // s, raised cosine down to silence
constexpr double kPeak = 0.85;          // of full scale, after mixing

struct Partial {
  double ratio, amp;  // frequency as a multiple of the note's, amplitude
};

struct Timbre {
  std::vector<Partial> partials;
  double attack = 0.01;   // s, linear rise
  double decay = 0;       // s, time constant of the fall to `sustain` (0: held at 1)
  double sustain = 1;     // level held until the note ends
  double release = 0.1;   // s, time constant after the note ends
  double damping = 0;     // 1/s for each unit of ratio above 1: upper partials fade faster
  double vibrato_hz = 0;  // vibrato rate
  double vibrato = 0;     // vibrato depth, as a frequency ratio
  double detune = 0;      // right channel's frequency ratio - 1, for width
  double noise = 0;       // > 0: a drum, low-passed noise (coefficient 0..1) instead of partials
};

struct Note {
  double beat, beats;  // start and length in beats
  int key;             // MIDI note number, 69 = A4 = 440 Hz
  double velocity;
};

struct Part {
  Timbre timbre;
  double gain;
  double pan;  // -1 left .. 1 right
  std::vector<Note> notes;

  // A melody: (key, beats) pairs one after the other from `beat`; key 0 rests.
  void line(double beat, std::initializer_list<std::pair<int, double>> seq, double vel = 1.0) {
    for (auto [key, beats] : seq) {
      if (key) notes.push_back({beat, beats, key, vel});
      beat += beats;
    }
  }
  void chord(double beat, double beats, std::initializer_list<int> keys, double vel = 1.0) {
    for (int k : keys) notes.push_back({beat, beats, k, vel});
  }
};

struct Song {
  const char* file;
  double bpm;
  std::vector<Part> parts;
};

// Harmonics 1..n with amplitudes 1/k^tilt.
std::vector<Partial> harmonics(int n, double tilt) {
  std::vector<Partial> p;
  for (int k = 1; k <= n; k++) p.push_back({double(k), 1.0 / std::pow(k, tilt)});
  return p;
}

double envelope(const Timbre& t, double at) {
  double rise = at < t.attack ? at / t.attack : 1.0;
  if (t.decay <= 0) return rise;
  return rise * (t.sustain + (1 - t.sustain) * std::exp(-std::max(0.0, at - t.attack) / t.decay));
}

void render_note(std::vector<double>& mix, const Part& part, const Note& note, double bpm, uint32_t seed) {
  const Timbre& t = part.timbre;
  const double beat = 60.0 / bpm;
  const size_t start = size_t(std::lround(note.beat * beat * kRate));
  const double length = note.beats * beat;
  const double tail = 6 * t.release;
  if (start >= kFrames) return;
  const size_t n = std::min(kFrames - start, size_t((length + tail) * kRate) + 1);

  // Amplitude envelope: attack/decay while held, then an exponential release
  // that a linear ramp takes exactly to zero at the end of the tail.
  std::vector<double> env(n);
  const double held = envelope(t, length);
  for (size_t i = 0; i < n; i++) {
    double at = i / kRate;
    if (at < length) {
      env[i] = envelope(t, at);
    } else {
      double r = at - length;
      env[i] = r >= tail ? 0.0 : held * std::exp(-r / t.release) * (1 - r / tail);
    }
  }

  const double angle = (part.pan + 1) * kPi / 4;  // constant-power pan
  const double side[2] = {std::cos(angle), std::sin(angle)};
  const double amp = part.gain * note.velocity;

  if (t.noise > 0) {
    Lcg rng{seed};
    double y = 0;
    for (size_t i = 0; i < n; i++) {
      y += t.noise * ((rng.unit() * 2 - 1) - y);
      for (int ch = 0; ch < 2; ch++) mix[2 * (start + i) + ch] += amp * side[ch] * env[i] * y;
    }
    return;
  }

  const double f0 = 440.0 * std::pow(2.0, (note.key - 69) / 12.0);
  for (const Partial& p : t.partials) {
    for (int ch = 0; ch < 2; ch++) {
      const double f = f0 * p.ratio * (ch ? 1 + t.detune : 1.0);
      if (f * (1 + t.vibrato) > kTopPartial) continue;
      const double fade = std::exp(-t.damping * (p.ratio - 1) / kRate);
      double g = amp * side[ch] * p.amp;
      double phase = 0;
      for (size_t i = 0; i < n; i++) {
        double vib = t.vibrato ? 1 + t.vibrato * std::sin(2 * kPi * t.vibrato_hz * i / kRate) : 1.0;
        phase += 2 * kPi * f * vib / kRate;
        mix[2 * (start + i) + ch] += g * env[i] * std::sin(phase);
        g *= fade;
      }
    }
  }
}

std::vector<uint8_t> render_song(const Song& song) {
  std::vector<double> mix(2 * kFrames, 0.0);
  uint32_t seed = 12345;
  for (const Part& part : song.parts)
    for (const Note& note : part.notes) render_note(mix, part, note, song.bpm, seed += 7919);

  // A short fade-in against a click, the fade-out to silence at the end.
  for (size_t i = 0; i < kFrames; i++) {
    double g = std::min(1.0, i / kRate / kFadeIn);
    double left = (kFrames - 1 - i) / kRate;
    if (left < kFadeOut) g *= 0.5 * (1 - std::cos(kPi * left / kFadeOut));
    mix[2 * i] *= g;
    mix[2 * i + 1] *= g;
  }
  double peak = 0;
  for (double v : mix) peak = std::max(peak, std::fabs(v));
  if (peak <= 0) throw GenError(std::string(song.file) + ": silent");

  media::StereoAudio audio;
  audio.rate = media::kSongRate;
  audio.samples.resize(mix.size());
  for (size_t i = 0; i < mix.size(); i++) audio.samples[i] = float(mix[i] * kPeak / peak);
  return media::encode_song(audio, media::kSongBytes);
}

// ---------------------------------------------------------------- timbres

Timbre flute() {
  Timbre t;
  t.partials = {{1, 1}, {2, .35}, {3, .12}, {4, .05}};
  t.attack = .05, t.decay = .4, t.sustain = .8, t.release = .15;
  t.vibrato_hz = 5, t.vibrato = .004;
  return t;
}

Timbre harp() {
  Timbre t;
  t.partials = {{1, 1}, {2, .5}, {3, .3}, {4, .2}, {5, .12}, {6, .08}};
  t.attack = .003, t.decay = .6, t.sustain = 0, t.release = .3, t.damping = 3;
  return t;
}

Timbre pad(double vibrato) {
  Timbre t;
  t.partials = {{1, 1}, {2, .4}, {3, .22}, {4, .1}, {5, .05}};
  t.attack = .5, t.release = .6, t.detune = .004;
  t.vibrato_hz = 4.5, t.vibrato = vibrato;
  return t;
}

Timbre bass(double decay, double sustain) {
  Timbre t;
  t.partials = {{1, 1}, {2, .6}, {3, .3}, {4, .12}};
  t.attack = .008, t.decay = decay, t.sustain = sustain, t.release = .1, t.damping = 3;
  return t;
}

Timbre bell() {
  Timbre t;
  t.partials = {{1, 1}, {2, .45}, {3, .2}, {4.2, .12}, {5.4, .06}};
  t.attack = .002, t.decay = .9, t.sustain = 0, t.release = .4, t.damping = 2;
  return t;
}

Timbre marimba() {
  Timbre t;
  t.partials = {{1, 1}, {3.93, .25}};
  t.attack = .002, t.decay = .25, t.sustain = 0, t.release = .1, t.damping = 6;
  return t;
}

Timbre voice() {
  Timbre t;
  t.partials = {{1, 1}, {2, .5}, {3, .25}, {4, .1}};
  t.attack = .06, t.decay = .5, t.sustain = .7, t.release = .2;
  t.vibrato_hz = 5.5, t.vibrato = .006;
  return t;
}

Timbre organ() {
  Timbre t;
  t.partials = {{1, 1}, {2, .7}, {3, .45}, {4, .3}, {6, .15}, {8, .08}};
  t.attack = .03, t.release = .12, t.detune = .002;
  t.vibrato_hz = 6, t.vibrato = .002;
  return t;
}

Timbre brass(int n, double decay, double sustain) {
  Timbre t;
  t.partials = harmonics(n, .9);
  t.attack = .035, t.decay = decay, t.sustain = sustain, t.release = .1;
  t.vibrato_hz = 5, t.vibrato = .004;
  return t;
}

Timbre drum(double colour, double decay) {
  Timbre t;
  t.noise = colour;
  t.attack = .001, t.decay = decay, t.sustain = 0, t.release = decay / 3;
  return t;
}

Timbre thump() {
  Timbre t;
  t.partials = {{1, 1}, {2, .2}};
  t.attack = .002, t.decay = .12, t.sustain = 0, t.release = .05;
  return t;
}

// ---------------------------------------------------------------- the four songs

// Song 1, "daybreak": D major, 112 bpm. I V vi IV I, a rising flute over a
// harp arpeggio, a pad and a bass.
Song daybreak() {
  Song s{"daybreak.raw", 112, {}};
  Part lead{flute(), .30, .25, {}};
  lead.line(0, {{69, 1},
                {74, 1},
                {78, 1.5},
                {76, .5},
                {76, 1},
                {73, 1},
                {69, 2},
                {71, 1},
                {74, 1},
                {78, 1},
                {76, .5},
                {74, .5},
                {79, 1.5},
                {78, .5},
                {76, 1},
                {73, 1},
                {74, 4}});
  Part arp{harp(), .18, -.35, {}};
  Part strings{pad(0), .10, 0, {}};
  Part low{bass(.5, .4), .28, 0, {}};
  const int tones[5][4] = {
      {50, 57, 62, 66}, {45, 52, 57, 61}, {47, 54, 59, 62}, {43, 50, 55, 59}, {50, 57, 62, 66}};
  const int pattern[8] = {0, 1, 2, 3, 2, 1, 2, 1};
  for (int bar = 0; bar < 5; bar++) {
    const int* c = tones[bar];
    double b = bar * 4;
    if (bar < 4) {
      for (int k = 0; k < 8; k++) arp.notes.push_back({b + k * .5, 1.5, c[pattern[k]], k % 2 ? .8 : 1.0});
      strings.chord(b, 4, {c[1] + 12, c[2], c[3]});
      low.line(b, {{c[0] - 12, 1.5}, {c[0] - 12, .5}, {c[1] - 12, 2}});
    } else {
      for (int k = 0; k < 4; k++) arp.notes.push_back({b + k * .5, 6, c[k], 1.0});
      strings.chord(b, 8, {c[1] + 12, c[2], c[3]});
      low.line(b, {{c[0] - 12, 8}});
    }
  }
  s.parts = {lead, arp, strings, low};
  return s;
}

// Song 2, "nightshade": A minor waltz, 84 bpm. i VI III V i, a bell melody
// over bass on the first beat and marimba chords on the other two.
Song nightshade() {
  Song s{"nightshade.raw", 84, {}};
  Part lead{bell(), .32, .3, {}};
  lead.line(0, {{76, 1.5},
                {74, .5},
                {72, 1},
                {69, 2},
                {72, 1},
                {76, 1},
                {79, 1},
                {76, 1},
                {74, 1},
                {71, 1},
                {68, 1},
                {69, 6}});
  Part strings{pad(.003), .09, -.1, {}};
  Part low{bass(.6, .3), .30, 0, {}};
  Part stabs{marimba(), .16, -.4, {}};
  const int chords[5][3] = {{57, 60, 64}, {57, 60, 65}, {55, 60, 64}, {56, 59, 64}, {57, 60, 64}};
  const int roots[5] = {45, 41, 48, 40, 45};
  for (int bar = 0; bar < 5; bar++) {
    const int* c = chords[bar];
    double b = bar * 3;
    bool last = bar == 4;
    strings.chord(b, last ? 6 : 3, {c[0], c[1], c[2]});
    low.line(b, {{roots[bar], last ? 6 : 1}});
    if (!last)
      for (int k = 1; k < 3; k++)
        stabs.chord(b + k, .5, {c[0] + 12, c[1] + 12, c[2] + 12}, k == 1 ? 1.0 : .8);
  }
  s.parts = {lead, strings, low, stabs};
  return s;
}

// Song 3, "all my days": F major, 92 bpm. I vi IV-V I, a singing lead over
// organ chords on the beat, a walking bass and a soft shaker.
Song all_my_days() {
  Song s{"varo.raw", 92, {}};
  Part lead{voice(), .30, .2, {}};
  lead.line(0, {{72, 1},
                {69, .5},
                {72, .5},
                {77, 1.5},
                {76, .5},
                {74, 1.5},
                {72, .5},
                {69, 2},
                {70, 1},
                {74, 1},
                {72, 1},
                {76, 1},
                {77, 5}});
  Part keys{organ(), .07, -.25, {}};
  const int chords[5][3] = {{60, 65, 69}, {62, 65, 69}, {62, 65, 70}, {60, 64, 67}, {60, 65, 69}};
  const double starts[5] = {0, 4, 8, 10, 12};
  for (int c = 0; c < 4; c++) {
    double len = c < 2 ? 4 : 2;
    for (double b = 0; b < len; b++)
      keys.chord(starts[c] + b, .75, {chords[c][0], chords[c][1], chords[c][2]});
  }
  keys.chord(12, 5, {chords[4][0], chords[4][1], chords[4][2]});
  Part walk{bass(.4, .2), .32, 0, {}};
  walk.line(0, {{41, 1},
                {45, 1},
                {48, 1},
                {45, 1},
                {38, 1},
                {41, 1},
                {45, 1},
                {48, 1},
                {46, 1},
                {50, 1},
                {48, 1},
                {52, 1},
                {41, 5}});
  Part shaker{drum(.9, .04), .05, .4, {}};
  for (int b = 0; b < 12; b++) shaker.notes.push_back({b + .5, .1, 0, b % 2 ? .7 : 1.0});
  s.parts = {lead, keys, walk, shaker};
  return s;
}

// Song 4, "climb the hill": G major march, 126 bpm. I IV V V7 I, a brass
// fanfare climbing to the top, horn chords on the off-beats, tuba, drums.
Song climb_the_hill() {
  Song s{"summit.raw", 126, {}};
  Part lead{brass(10, .25, .75), .26, .15, {}};
  lead.line(0, {{67, .75},
                {67, .25},
                {71, 1},
                {74, 1.5},
                {71, .5},
                {72, 1},
                {76, 1},
                {79, 1.5},
                {76, .5},
                {78, 1},
                {76, .5},
                {74, .5},
                {69, 1},
                {74, 1},
                {69, 1},
                {71, 1},
                {72, 1},
                {78, 1},
                {79, 6}});
  Part horn_l{brass(6, .15, .5), .10, -.45, {}};
  Part horn_r{brass(6, .15, .5), .10, .45, {}};
  Part tuba{bass(.2, .6), .30, 0, {}};
  Part snare{drum(.5, .08), .10, 0, {}};
  Part kick{thump(), .30, 0, {}};
  const int chords[5][3] = {{59, 62, 67}, {60, 64, 67}, {62, 66, 69}, {60, 66, 69}, {59, 62, 67}};
  const int roots[5][2] = {{43, 50}, {48, 43}, {50, 45}, {50, 45}, {43, 43}};
  for (int bar = 0; bar < 4; bar++) {
    const int* c = chords[bar];
    double b = bar * 4;
    for (double k : {1.0, 3.0}) {
      horn_l.chord(b + k, .5, {c[0], c[1]});
      horn_r.chord(b + k, .5, {c[2]});
      snare.notes.push_back({b + k, .1, 0, 1.0});
    }
    tuba.line(b, {{roots[bar][0], 1}, {0, 1}, {roots[bar][1], 1}});
    kick.chord(b, .25, {36});
    kick.chord(b + 2, .25, {36});
  }
  snare.notes.push_back({15.5, .1, 0, .6});
  snare.notes.push_back({15.75, .1, 0, .8});
  horn_l.chord(16, 6, {chords[4][0], chords[4][1]});
  horn_r.chord(16, 6, {chords[4][2]});
  tuba.line(16, {{43, 6}});
  kick.chord(16, .25, {36});
  s.parts = {lead, horn_l, horn_r, tuba, snare, kick};
  return s;
}

// ================================================================ pictures

constexpr int W = media::kScreenWidth;
constexpr int H = media::kScreenHeight;

// Artwork in grey 0 (black) .. 255 (white), dithered to 16 levels at the end.
struct Canvas {
  std::vector<float> grey = std::vector<float>(size_t(W) * H, 255.0f);
  float& at(int x, int y) { return grey[size_t(y) * W + x]; }
};

// Paints the shape `inside(x, y)` (pixel centres at +0.5) with `shade(x, y)`,
// edges antialiased by 4x4 supersampling, within the box [x0, x1) x [y0, y1).
template <class Inside, class Shade>
void paint(Canvas& c, Inside inside, Shade shade, int x0 = 0, int y0 = 0, int x1 = W, int y1 = H,
           double opacity = 1.0) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, W), y1 = std::min(y1, H);
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      int hits = 0;
      for (int sy = 0; sy < 4; sy++)
        for (int sx = 0; sx < 4; sx++) hits += inside(x + (sx + .5) / 4, y + (sy + .5) / 4);
      if (!hits) continue;
      double cover = opacity * hits / 16.0;
      float& g = c.at(x, y);
      g = float(g * (1 - cover) + shade(x + .5, y + .5) * cover);
    }
}

auto flat(double g) {
  return [g](double, double) { return g; };
}

auto everywhere() {
  return [](double, double) { return true; };
}

auto disc(double cx, double cy, double r) {
  return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

// A stroke of radius r around the segment a-b.
auto capsule(double ax, double ay, double bx, double by, double r) {
  return [=](double x, double y) {
    double dx = bx - ax, dy = by - ay;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0, 1.0) : 0.0;
    double ex = x - (ax + t * dx), ey = y - (ay + t * dy);
    return ex * ex + ey * ey <= r * r;
  };
}

void stroke(Canvas& c, double ax, double ay, double bx, double by, double r, double g, double opacity = 1.0) {
  paint(c, capsule(ax, ay, bx, by, r), flat(g), int(std::min(ax, bx) - r - 1), int(std::min(ay, by) - r - 1),
        int(std::max(ax, bx) + r + 2), int(std::max(ay, by) + r + 2), opacity);
}

void fill_disc(Canvas& c, double cx, double cy, double r, double g) {
  paint(c, disc(cx, cy, r), flat(g), int(cx - r - 1), int(cy - r - 1), int(cx + r + 2), int(cy + r + 2));
}

// Rows y0..y1 shaded from `top` to `bottom`.
void vgradient(Canvas& c, int y0, int y1, double top, double bottom) {
  paint(
      c, everywhere(),
      [=](double, double y) { return top + (bottom - top) * (y - y0) / std::max(1, y1 - y0); }, 0, y0, W, y1);
}

// A soft light around (cx, cy): + amount at radius r0, fading out by r1.
void glow(Canvas& c, double cx, double cy, double r0, double r1, double amount) {
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      double d = std::sqrt((x + .5 - cx) * (x + .5 - cx) + (y + .5 - cy) * (y + .5 - cy));
      if (d >= r1) continue;
      double k = d <= r0 ? 1.0 : 1 - (d - r0) / (r1 - r0);
      float& g = c.at(x, y);
      g = float(std::min(255.0, g + amount * k * k));
    }
}

// Everything below the curve y = top(x), in `g`.
template <class Top>
void fill_below(Canvas& c, Top top, double g) {
  paint(
      c, [&](double x, double y) { return y >= top(x); }, flat(g));
}

// Rounded to whole grey values first, so that rounding noise in the maths
// cannot change the dithering.
media::Indices dither(Canvas& c) {
  std::vector<float> g(c.grey.size());
  for (size_t i = 0; i < g.size(); i++) g[i] = float(std::clamp(std::lround(c.grey[i]), 0L, 255L));
  return media::dither16(g);
}

// ---------------------------------------------------------------- text

int text_width(std::string_view s, int scale) { return int(s.size()) * 8 * scale; }

// Text in the 8x16 font, each font pixel a scale x scale block, the cell's
// top-left corner at (x, y).
void text(media::Indices& img, int x, int y, int scale, uint8_t level, std::string_view s) {
  for (unsigned char ch : s) {
    for (int row = 0; row < 16; row++) {
      uint8_t bits = font[ch * 16 + row];
      for (int col = 0; col < 8; col++) {
        if (!(bits & (0x80 >> col))) continue;
        for (int dy = 0; dy < scale; dy++)
          for (int dx = 0; dx < scale; dx++) {
            int px = x + col * scale + dx, py = y + row * scale + dy;
            if (px >= 0 && px < W && py >= 0 && py < H) img[size_t(py) * W + px] = level;
          }
      }
    }
    x += 8 * scale;
  }
}

void centred(media::Indices& img, int y, int scale, uint8_t level, std::string_view s) {
  text(img, (W - text_width(s, scale)) / 2, y, scale, level, s);
}

// Text with a drop shadow, for titles over artwork.
void shadowed(media::Indices& img, int y, int scale, uint8_t level, uint8_t shadow, std::string_view s) {
  int x = (W - text_width(s, scale)) / 2;
  int off = std::max(1, scale / 2);
  text(img, x + off, y + off, scale, shadow, s);
  text(img, x, y, scale, level, s);
}

void box(media::Indices& img, int x0, int y0, int x1, int y1, uint8_t level) {
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) img[size_t(y) * W + x] = level;
}

// The caption of a cover: a white panel with a dark border near the bottom,
// the title large and the artist below it, both centred.
void caption(media::Indices& img, std::string_view title, std::string_view artist) {
  const int x0 = 10, x1 = W - 10, y0 = 152, y1 = 232;
  box(img, x0, y0, x1, y1, 1);
  box(img, x0 + 2, y0 + 2, x1 - 2, y1 - 2, 15);
  // Glyphs use rows 3..13 of their cell (capitals from row 3, descenders to 13).
  const int ts = std::min(3, (x1 - x0 - 16) / text_width(title, 1));
  const int as = 2;
  const int gap = 10;
  const int total = 11 * ts + gap + 11 * as;
  const int top = y0 + (y1 - y0 - total) / 2;
  centred(img, top - 3 * ts, ts, 0, title);
  centred(img, top + 11 * ts + gap - 3 * as, as, 4, artist);
}

// ---------------------------------------------------------------- the five pictures

// An eighth-note pair: heads at (x, y) and (x + 24, y - 6), stems up, a beam.
void notes(Canvas& c, double x, double y, double g) {
  const double heads[2][2] = {{x, y}, {x + 24, y - 6}};
  for (auto& h : heads) {
    paint(
        c,
        [&](double px, double py) {
          double dx = (px - h[0]) / 7.5, dy = (py - h[1]) / 5.5;
          double u = dx * 0.94 + dy * 0.34, v = -dx * 0.34 + dy * 0.94;  // tilted ellipse
          return u * u + v * v <= 1;
        },
        flat(g), int(h[0] - 10), int(h[1] - 10), int(h[0] + 10), int(h[1] + 10));
    stroke(c, h[0] + 6.5, h[1] - 2, h[0] + 6.5, h[1] - 42, 1.4, g);
  }
  stroke(c, x + 6.5, y - 40, x + 30.5, y - 46, 3.5, g);
}

media::Indices splash() {
  Canvas c;
  vgradient(c, 0, H, 20, 95);
  glow(c, 160, 80, 20, 190, 70);
  // An equaliser: bars of lit segments, brighter at the top.
  for (int i = 0; i < 19; i++) {
    double level = .5 + .5 * std::sin(i * .9) * std::cos(i * .31 + .6);
    int segments = 2 + int(level * 9);
    double x = 8 + i * 16;
    for (int s = 0; s < segments; s++) {
      double y = 206 - s * 6;
      paint(c, everywhere(), flat(130 + 12 * s), int(x), int(y), int(x) + 12, int(y) + 4);
    }
  }
  notes(c, 26, 100, 235);
  notes(c, 266, 88, 235);
  media::Indices img = dither(c);
  shadowed(img, 4, 6, 15, 0, "Tarn");
  shadowed(img, 92, 3, 15, 1, "jukebox");
  centred(img, 222, 1, 15, "Firmware 0.01");
  return img;
}

// Song 1: a sun rising over dark hills, with birds.
media::Indices cover_daybreak() {
  Canvas c;
  const double horizon = 124;
  vgradient(c, 0, int(horizon), 70, 210);
  glow(c, 160, horizon, 36, 150, 60);
  for (int k = 0; k < 11; k++) {
    double a = kPi * (k + 1) / 12;
    double dx = -std::cos(a), dy = -std::sin(a);
    stroke(c, 160 + dx * 46, horizon + dy * 46, 160 + dx * 92, horizon + dy * 92, 2.5, 255, .7);
  }
  fill_disc(c, 160, horizon, 36, 255);
  fill_below(
      c, [&](double x) { return horizon - 4 + 5 * std::sin(x / 23 + 1); }, 70);
  fill_below(
      c, [&](double x) { return horizon + 10 + 9 * std::sin(x / 41 + 2) + 4 * std::sin(x / 11); }, 38);
  const double birds[4][2] = {{62, 40}, {84, 52}, {240, 34}, {262, 46}};
  for (auto& b : birds) {
    stroke(c, b[0] - 7, b[1] - 4, b[0], b[1], 1.1, 40);
    stroke(c, b[0], b[1], b[0] + 7, b[1] - 4, 1.1, 40);
  }
  media::Indices img = dither(c);
  caption(img, "daybreak", "Corvane");
  return img;
}

// Song 2: a crescent moon and stars over a dark lake and a line of trees.
media::Indices cover_nightshade() {
  Canvas c;
  const double shore = 112;
  vgradient(c, 0, int(shore), 8, 70);
  vgradient(c, int(shore), H, 48, 14);
  Lcg rng{2024};
  for (int i = 0; i < 48; i++) {
    double x = rng.unit() * W, y = rng.unit() * (shore - 20);
    double r = .6 + rng.unit() * .9;
    fill_disc(c, x, y, r, 170 + rng.unit() * 85);
  }
  glow(c, 232, 44, 24, 70, 35);
  paint(
      c, [](double x, double y) { return disc(232, 44, 24)(x, y) && !disc(243, 37, 21)(x, y); }, flat(240),
      200, 10, 265, 80);
  fill_below(
      c,
      [&](double x) {
        double pines = 9 * std::fabs(std::sin(x * .21)) * (.6 + .4 * std::sin(x * .047 + 1));
        return shore - 5 - pines;
      },
      4);
  paint(c, everywhere(), flat(0), 0, int(shore), W, int(shore) + 2);  // shore line
  for (int k = 0; k < 9; k++) {
    double y = shore + 6 + k * 4.5;
    double w = 16 - k * 1.2 + 3 * std::sin(k * 1.7);
    stroke(c, 232 - w, y, 232 + w, y, .9, 215, 1 - k * .09);
  }
  media::Indices img = dither(c);
  caption(img, "nightshade", "Marlow Lake");
  return img;
}

// Song 3: seven days as seven moon phases on an arc, over soft waves.
media::Indices cover_all_my_days() {
  Canvas c;
  vgradient(c, 0, H, 235, 165);
  for (int i = 0; i < 7; i++) {
    double a = kPi + .35 + (kPi - .7) * i / 6;
    double cx = 160 + 122 * std::cos(a), cy = 128 + 84 * std::sin(a);
    const double r = 17;
    fill_disc(c, cx, cy, r + 2, 30);
    fill_disc(c, cx, cy, r, 70);
    double shift = 2 * r * (1 - i / 3.0);  // the lit disc slides across: new, half, full, ...
    paint(
        c, [&](double x, double y) { return disc(cx, cy, r)(x, y) && disc(cx + shift, cy, r)(x, y); },
        flat(248), int(cx - r - 1), int(cy - r - 1), int(cx + r + 2), int(cy + r + 2));
  }
  for (int w = 0; w < 3; w++) {
    double base = 112 + w * 12, g = 90 + w * 40;
    for (int x = -4; x < W + 4; x += 4)
      stroke(c, x, base + 8 * std::sin(x / 30.0 + w * 1.3), x + 4,
             base + 8 * std::sin((x + 4) / 30.0 + w * 1.3), 2.2, g);
  }
  media::Indices img = dither(c);
  caption(img, "all my days", "Kesh Varo");
  return img;
}

// Song 4: layered hills, a path zig-zagging up the nearest, a flag on top.
media::Indices cover_climb_the_hill() {
  Canvas c;
  vgradient(c, 0, 152, 150, 240);
  glow(c, 58, 38, 15, 55, 50);
  fill_disc(c, 58, 38, 15, 255);
  fill_below(
      c, [](double x) { return 92 + 14 * std::sin(x / 37) + 7 * std::sin(x / 13 + 1); }, 185);
  fill_below(
      c, [](double x) { return 114 + 16 * std::sin(x / 53 + 2); }, 125);
  const double peak_x = 204, foot = 152;
  auto hill = [&](double x) { return foot - 92 * std::exp(-((x - peak_x) / 62) * ((x - peak_x) / 62)); };
  fill_below(c, hill, 62);
  const double path[][2] = {{150, 151}, {222, 128}, {176, 108}, {216, 88}, {194, 72}, {peak_x, 61}};
  for (int i = 0; i + 1 < 6; i++) stroke(c, path[i][0], path[i][1], path[i + 1][0], path[i + 1][1], 1.4, 150);
  const double top = hill(peak_x);
  stroke(c, peak_x, top, peak_x, top - 34, 1.2, 20);
  paint(
      c,
      [&](double x, double y) {
        double u = x - peak_x, v = y - (top - 34);
        return u >= 0 && v >= u * 7 / 24 && v <= 14 - u * 7 / 24;
      },
      flat(245), int(peak_x), int(top - 36), int(peak_x + 26), int(top - 18));
  media::Indices img = dither(c);
  caption(img, "climb the hill", "Brasswing");
  return img;
}

void generate(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir))
    throw GenError("cannot create directory " + dir.string() + (ec ? ": " + ec.message() : ""));
  struct Picture {
    const char* file;
    media::Indices (*draw)();
  };
  for (const Picture& p : {Picture{"splash.bmp", splash}, Picture{"daybreak.bmp", cover_daybreak},
                           Picture{"marlow.bmp", cover_nightshade}, Picture{"varo.bmp", cover_all_my_days},
                           Picture{"summit.bmp", cover_climb_the_hill}})
    write_file((dir / p.file).string(), media::encode_bmp4(p.draw()));
  for (const Song& s : {daybreak(), nightshade(), all_my_days(), climb_the_hill()})
    write_file((dir / s.file).string(), render_song(s));
}

void usage(std::FILE* to) {
  std::fputs(
      "usage: s3cev40-media DIR\n"
      "Writes the jukebox's default media into DIR (created if missing): splash.bmp,\n"
      "the covers daybreak.bmp, marlow.bmp, varo.bmp, summit.bmp (320x240, 16 greys)\n"
      "and the songs daybreak.raw, nightshade.raw, varo.raw, summit.raw (640000 bytes\n"
      "each, 16-bit stereo at 15625 Hz). Load them with `s3cev40 run --media DIR`.\n"
      "Exit status: 0 done; 2 bad usage or a directory that cannot be written.\n",
      to);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))) {
    usage(stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-' || !argv[1][0]) {
    usage(stderr);
    return 2;
  }
  try {
    generate(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "s3cev40-media: %s\n", e.what());
    return 2;
  }
  return 0;
}
