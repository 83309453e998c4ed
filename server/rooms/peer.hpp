#pragma once
// One room-service connection as the rooms see it: its player (actor,
// nickname, properties, room) and its outgoing queue. Any thread may queue
// encoded messages; the connection's writer takes what is queued, up to one
// frame's worth at a time, and writes it as one WebSocket message. The queue
// is capped in bytes: a peer that does not read is ended with
// Bye(SlowReader) rather than buffered without end. A Bye is always the last
// message; nothing is queued after it. An empty queue holds no memory: most
// connections are idle most of the time.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "protocol/rooms.hpp"
#include "server/rooms/room_directory.hpp"

namespace tvs::rooms {

// An encoded message (or a run of them), shared by every queue it is sent to.
using Chunk = std::shared_ptr<const std::string>;
Chunk encodeChunk(const tvp::rooms::ServerMessage& message);

class Room;

class Peer : public std::enable_shared_from_this<Peer> {
 public:
  // `onEnd` hears each cause the peer ends with, before its Bye is queued.
  Peer(boost::asio::any_io_executor executor, std::size_t queueCap,
       std::function<void(std::string_view cause)> onEnd = {});

  // Queues a message (any thread). Past the cap the queue is dropped and the
  // peer ends with SlowReader.
  void send(const Chunk& chunk);
  // Ends with Bye(cause) after what is queued (`discardQueued`: instead of it).
  // False when the peer was ending already.
  bool end(std::string_view cause, bool discardQueued = false);
  // The connection is gone: nothing more is queued or written.
  void drop();
  // The connection is to be cut at once, without its last words (any thread).
  void cut();
  bool cutRequested() const { return cut_.load(std::memory_order_acquire); }
  bool ending() const { return ending_.load(std::memory_order_acquire); }
  // The Bye's cause; "" when none was sent.
  std::string endCause() const;

  // ---- the writer's side, on the connection's executor ----
  enum class Next { Write, Wait, Close, Quit };
  // Write: `batch` holds messages of at most one frame. Wait: nothing queued
  // (the waker runs when that changes). Close: the Bye is written. Quit: gone.
  Next take(std::vector<Chunk>& batch);
  // Runs on the executor when something was queued or the peer began to end.
  void setWaker(std::function<void()> waker) { waker_ = std::move(waker); }

  // ---- the player, touched by the connection's reader only ----
  bool greeted = false;
  int actor = 0;
  Namespace ns;
  std::string nickname;
  tvp::rooms::Props props;
  std::shared_ptr<Room> room;
  // Token bucket of the message rate.
  double tokens = 0;
  std::chrono::steady_clock::time_point refilled{};

 private:
  void postWake();  // with mutex_ held
  // Queues Bye(cause) as the last message; with mutex_ held.
  void queueBye(std::string_view cause, bool discardQueued);

  boost::asio::any_io_executor executor_;
  const std::size_t cap_;
  const std::function<void(std::string_view)> onEnd_;
  std::function<void()> waker_;  // the executor's only

  mutable std::mutex mutex_;
  std::vector<Chunk> queue_;  // queue_[head_] is the oldest not yet taken
  std::size_t head_ = 0;
  std::size_t queued_ = 0;  // bytes not yet taken
  bool waiting_ = false;    // the writer sleeps until woken
  bool wakePosted_ = false;
  bool dropped_ = false;
  std::string cause_;
  std::atomic<bool> endClaimed_{false};  // by the first end()
  std::atomic<bool> ending_{false};      // the Bye is queued
  std::atomic<bool> cut_{false};
};

}  // namespace tvs::rooms
