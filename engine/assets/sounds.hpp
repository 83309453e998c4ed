#pragma once
// Sounds made by code: short effects and a calm music loop, 44.1 kHz mono
// int16. Deterministic: the same call always gives the same samples. Each call
// synthesises afresh, so callers keep the result (the music takes a moment).
#include "engine/audio/audio.hpp"

namespace tv {

Sound makeClickSound();    // a soft, very short tick for buttons
Sound makePoleSound();     // a light wooden "tok" when a pole is touched
Sound makeLandingSound();  // a soft thud with a little ring as a ball lands
Sound makeMusic();         // about 24 s, loops without a seam

}  // namespace tv
