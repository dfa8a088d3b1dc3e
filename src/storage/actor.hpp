#pragma once
// The actor task of one live tag: it alone owns the tag's ring and window totals, executes the
// commands its dispatcher forwards one at a time in queue order, answers each on the command's
// reply channel, and reports itself idle when no insert has come for its idle time-out. It ends
// when its command queue has closed and every queued command has been answered. Its state is
// touched by its own coroutine alone, so it needs neither a lock nor a strand.
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>

#include "platform/sync/mailbox.hpp"
#include "storage/protocol.hpp"
#include "storage/ring_buffer.hpp"

namespace kestrum::storage {

using StoreExecutor = boost::asio::io_context::executor_type;

// Everything an actor is given when it starts; moved into the task.
template <typename T>
struct ActorStart {
  std::string tag;
  std::uint64_t epoch = 0;
  std::uint64_t run = 0;
  // The empty ring, made by the dispatcher so that a failed allocation refuses the insert
  // instead of starting an actor without a ring.
  RingBuffer<T> ring;
  std::chrono::nanoseconds idle_timeout{0};  // zero: never report idle
  typename platform::Mailbox<ActorCommand<T>>::Receiver commands;
  platform::Mailbox<IdleReport>::Sender idle_reports;
};

// Starts the actor on `executor`; nobody waits for it.
template <typename T>
void spawn_actor(const StoreExecutor& executor, ActorStart<T> start);

extern template void spawn_actor<models::ClientStats>(const StoreExecutor&, ActorStart<models::ClientStats>);
extern template void spawn_actor<models::ServerStats>(const StoreExecutor&, ActorStart<models::ServerStats>);

}  // namespace kestrum::storage
