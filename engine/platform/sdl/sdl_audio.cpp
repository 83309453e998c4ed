// SDL2_mixer audio: effects on free mixer channels, music as a looping chunk
// on one reserved channel (Mix_Music wants a file or stream; a chunk made from
// our own PCM loops sample-exactly and has its own volume).
//
// Each Sound is converted once to the mixer's format and kept, keyed by uid.
// Copies share a uid, and a Sound can be assigned new samples, so an entry
// also remembers a fingerprint of the samples and is rebuilt on a mismatch.
//
// Owns the SDL audio subsystem (reference counted) and the mixer device.
#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/audio/audio.hpp"
#include "engine/core/log.hpp"

namespace tv {
namespace {

constexpr int kMusicChannel = 0;
constexpr int kChannels = 16;

uint64_t fingerprint(const Sound& s) {
  // FNV-1a over the length, the rate and up to 64 evenly spread samples.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  mix(s.samples.size());
  mix(static_cast<uint64_t>(s.sampleRate));
  const size_t step = std::max<size_t>(1, s.samples.size() / 64);
  for (size_t i = 0; i < s.samples.size(); i += step) mix(static_cast<uint16_t>(s.samples[i]));
  return h;
}

class SdlAudio final : public Audio {
 public:
  ~SdlAudio() override {
    if (open_) {
      Mix_HaltChannel(-1);
      for (auto& [uid, entry] : cache_) Mix_FreeChunk(entry.chunk);
      Mix_CloseAudio();
    }
    if (audioUp_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool open(std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error = std::string("no audio: ") + SDL_GetError();
      return false;
    }
    audioUp_ = true;
    // No format changes allowed: SDL converts to the device, so our chunks
    // are always 44.1 kHz stereo int16. 1024 frames is about 23 ms.
    if (Mix_OpenAudioDevice(44100, AUDIO_S16SYS, 2, 1024, nullptr, 0) != 0) {
      error = std::string("no audio device: ") + Mix_GetError();
      return false;
    }
    open_ = true;
    Mix_QuerySpec(&freq_, &format_, &channels_);
    Mix_AllocateChannels(kChannels);
    Mix_ReserveChannels(1);  // channel 0 is the music's
    Mix_Volume(kMusicChannel, volumeLevel());
    log::info("audio: {} Hz, {} channels, driver {}", freq_, channels_,
              SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "?");
    return true;
  }

  void playEffect(const Sound& s) override {
    Mix_Chunk* c = chunkFor(s);
    if (!c) return;
    // All channels busy is normal in a burst of effects; this one is dropped.
    if (Mix_PlayChannel(-1, c, 0) < 0) log::debug("audio: effect {} dropped", s.name);
  }

  void playMusic(const Sound& s, bool loop) override {
    Mix_Chunk* c = chunkFor(s);
    if (!c) return;
    Mix_HaltChannel(kMusicChannel);
    Mix_Volume(kMusicChannel, volumeLevel());
    if (Mix_PlayChannel(kMusicChannel, c, loop ? -1 : 0) < 0)
      log::warn("audio: music {} not played: {}", s.name, Mix_GetError());
  }

  void stopMusic() override { Mix_HaltChannel(kMusicChannel); }

  void setMusicVolume(float v) override {
    if (!std::isfinite(v)) {
      log::warn("audio: music volume {} ignored", v);
      return;
    }
    volume_ = std::clamp(v, 0.0f, 1.0f);
    Mix_Volume(kMusicChannel, volumeLevel());
  }
  float musicVolume() const override { return volume_; }

 private:
  struct Entry {
    uint64_t print = 0;
    std::vector<uint8_t> pcm;  // the chunk points into this
    Mix_Chunk* chunk = nullptr;
  };

  int volumeLevel() const { return static_cast<int>(std::lround(volume_ * MIX_MAX_VOLUME)); }

  Mix_Chunk* chunkFor(const Sound& s) {
    if (s.samples.empty() || s.sampleRate <= 0) {
      log::warn("audio: sound {} has no samples", s.name);
      return nullptr;
    }
    const uint64_t print = fingerprint(s);
    auto it = cache_.find(s.uid);
    if (it != cache_.end()) {
      if (it->second.print == print) return it->second.chunk;
      release(it->second);
      cache_.erase(it);
    }
    Entry e;
    e.print = print;
    if (!convert(s, e.pcm)) return nullptr;
    e.chunk = Mix_QuickLoad_RAW(e.pcm.data(), static_cast<Uint32>(e.pcm.size()));
    if (!e.chunk) {
      log::warn("audio: sound {} not loaded: {}", s.name, Mix_GetError());
      return nullptr;
    }
    // The vector's buffer stays put when the entry is moved into the map.
    return cache_.emplace(s.uid, std::move(e)).first->second.chunk;
  }

  // Mono int16 at the sound's rate to the mixer's rate, format and channels.
  bool convert(const Sound& s, std::vector<uint8_t>& out) const {
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, AUDIO_S16SYS, 1, s.sampleRate, format_,
                          static_cast<Uint8>(channels_), freq_) < 0) {
      log::warn("audio: cannot convert {}: {}", s.name, SDL_GetError());
      return false;
    }
    const size_t bytes = s.samples.size() * sizeof(int16_t);
    out.resize(bytes * static_cast<size_t>(std::max(1, cvt.len_mult)));
    std::memcpy(out.data(), s.samples.data(), bytes);
    cvt.buf = out.data();
    cvt.len = static_cast<int>(bytes);
    if (cvt.needed && SDL_ConvertAudio(&cvt) != 0) {
      log::warn("audio: cannot convert {}: {}", s.name, SDL_GetError());
      return false;
    }
    out.resize(cvt.needed ? static_cast<size_t>(cvt.len_cvt) : bytes);
    return true;
  }

  // Stops any channel still playing the chunk before it is freed.
  static void release(Entry& e) {
    for (int ch = 0; ch < kChannels; ++ch)
      if (Mix_Playing(ch) && Mix_GetChunk(ch) == e.chunk) Mix_HaltChannel(ch);
    Mix_FreeChunk(e.chunk);
    e.chunk = nullptr;
  }

  bool audioUp_ = false, open_ = false;
  int freq_ = 44100, channels_ = 2;
  Uint16 format_ = AUDIO_S16SYS;
  float volume_ = 1;
  std::unordered_map<uint64_t, Entry> cache_;
};

}  // namespace

std::unique_ptr<Audio> createSdlAudio(std::string& error) {
  auto a = std::make_unique<SdlAudio>();
  if (!a->open(error)) return nullptr;
  return a;
}

}  // namespace tv
