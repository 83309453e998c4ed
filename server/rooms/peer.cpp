// The outgoing queue of a room-service connection, and its end.
#include "server/rooms/peer.hpp"

#include <boost/asio/post.hpp>

namespace tvs::rooms {

namespace wire = tvp::rooms;

Chunk encodeChunk(const wire::ServerMessage& message) {
  return std::make_shared<const std::string>(wire::encode(message));
}

Peer::Peer(boost::asio::any_io_executor executor, std::size_t queueCap,
           std::function<void(std::string_view)> onEnd)
    : executor_(std::move(executor)), cap_(queueCap), onEnd_(std::move(onEnd)) {}

// Holds only a weak reference, so a posted wake never keeps the peer alive, and wakePosted_ folds
// any number of requests into one pending run.
void Peer::postWake() {
  if (wakePosted_ || dropped_) return;
  wakePosted_ = true;
  boost::asio::post(executor_, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      // Cleared before the waker runs, so a message queued while it runs can post a fresh wake.
      self->wakePosted_ = false;
    }
    if (self->waker_) self->waker_();
  });
}

void Peer::queueBye(std::string_view cause, bool discardQueued) {
  if (discardQueued) {
    std::vector<Chunk>().swap(queue_);
    head_ = 0;
    queued_ = 0;
  }
  cause_ = std::string(cause);
  // Pushed without the cap check, so the Bye gets in even when the queue is full.
  queue_.push_back(encodeChunk(wire::Bye{cause_}));
  ending_.store(true, std::memory_order_release);
  postWake();
}

void Peer::send(const Chunk& chunk) {
  {
    std::lock_guard lock(mutex_);
    if (dropped_ || ending_.load(std::memory_order_relaxed)) return;
    // With a cap of 100 and 90 bytes queued, a 10-byte chunk still fits; an 11-byte one ends the
    // peer.
    if (queued_ + chunk->size() <= cap_) {
      // Taken entries are dropped once they are half of the vector.
      if (head_ >= 16 && 2 * head_ >= queue_.size()) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
      }
      queue_.push_back(chunk);
      queued_ += chunk->size();
      if (waiting_) postWake();
      return;
    }
  }
  // Called after the lock is released, because end() takes the same non-recursive mutex.
  end(wire::cause::kSlowReader, true);
}

bool Peer::end(std::string_view cause, bool discardQueued) {
  // The first caller claims the end, so onEnd_ runs at most once.
  if (endClaimed_.exchange(true)) return false;
  {
    std::lock_guard lock(mutex_);
    if (dropped_) return false;
  }
  // Counted before the Bye can reach anyone.
  if (onEnd_) onEnd_(cause);
  std::lock_guard lock(mutex_);
  // Checked again because drop() may have run while onEnd_ was called unlocked.
  if (dropped_) return false;
  queueBye(cause, discardQueued);
  return true;
}

void Peer::drop() {
  std::lock_guard lock(mutex_);
  dropped_ = true;
  std::vector<Chunk>().swap(queue_);
  head_ = 0;
  queued_ = 0;
}

void Peer::cut() {
  cut_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  postWake();
}

std::string Peer::endCause() const {
  std::lock_guard lock(mutex_);
  return cause_;
}

Peer::Next Peer::take(std::vector<Chunk>& batch) {
  batch.clear();
  std::lock_guard lock(mutex_);
  waiting_ = false;
  if (dropped_) return Next::Quit;
  std::size_t bytes = 0;
  // The first chunk is taken whatever its size; otherwise one above kMaxFrame would block the
  // queue forever.
  while (head_ < queue_.size() &&
         (batch.empty() || bytes + queue_[head_]->size() <= wire::kMaxFrame)) {
    bytes += queue_[head_]->size();
    batch.push_back(std::move(queue_[head_++]));
  }
  if (head_ == queue_.size()) {
    std::vector<Chunk>().swap(queue_);
    head_ = 0;
  }
  if (!batch.empty()) {
    // The Bye's bytes were never counted against the cap.
    queued_ = queued_ > bytes ? queued_ - bytes : 0;
    return Next::Write;
  }
  // Reached only with nothing left to take, so the Bye goes out in a Write and the following call
  // returns Close.
  if (ending_.load(std::memory_order_relaxed)) return Next::Close;
  // Set under the lock that saw the queue empty, so a send() right after it posts a wake.
  waiting_ = true;
  return Next::Wait;
}

}  // namespace tvs::rooms
