#pragma once
// Sound: music with a volume, and effects. Sounds are PCM made by code
// (engine/assets/sounds.hpp). The null audio records what was played so tests
// can check when the game makes a sound.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/resources.hpp"

namespace tv {

struct Sound {
  std::string name;
  int sampleRate = 44100;
  std::vector<int16_t> samples;      // mono
  uint64_t uid = nextResourceUid();  // copies share it: same samples
};

class Audio {
 public:
  virtual ~Audio() = default;
  virtual void playEffect(const Sound& s) = 0;
  virtual void playMusic(const Sound& s, bool loop) = 0;
  virtual void stopMusic() = 0;
  virtual void setMusicVolume(float v) = 0;  // 0..1
  virtual float musicVolume() const = 0;
};

class NullAudio : public Audio {
 public:
  struct Played {
    std::string name;
    bool music;
  };
  void playEffect(const Sound& s) override { played.push_back({s.name, false}); }
  void playMusic(const Sound& s, bool) override {
    played.push_back({s.name, true});
    musicPlaying = s.name;
  }
  void stopMusic() override { musicPlaying.clear(); }
  void setMusicVolume(float v) override { volume_ = v; }
  float musicVolume() const override { return volume_; }
  std::vector<Played> played;
  std::string musicPlaying;

 private:
  float volume_ = 1;
};

// SDL2_mixer output. Returns none (and sets error) when no device opens.
std::unique_ptr<Audio> createSdlAudio(std::string& error);

}  // namespace tv
