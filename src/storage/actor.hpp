#pragma once
// The actor task of one live tag: it alone owns the tag's ring and window totals, executes the
// commands its dispatcher forwards one at a time in queue order, answers each on the command's
// reply channel, and reports itself idle when no insert has come for its idle time-out. It ends
// when its command queue has closed and every queued command has been answered. Its state is
// touched by its own coroutine alone, so it needs neither a lock nor a strand. A long command
// (a copy or fold over many records) is the one exception: the actor hands it to the fold
// threads and waits for it without taking its next command, so the ring is read there while
// the actor is suspended, and the hand-over and the completion order the two.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "platform/sync/mailbox.hpp"
#include "storage/protocol.hpp"
#include "storage/ring_buffer.hpp"

namespace kestrum::storage {

using StoreExecutor = boost::asio::io_context::executor_type;

// Records a command must span before it is worth a hand-over to the fold threads: below this
// the copy or fold takes less than the two thread switches it would cost.
inline constexpr std::size_t kFoldApartFrom = 4096;

// The threads a store's long commands run on, and from how many records a command counts as
// long.
struct FoldThreads {
  StoreExecutor executor;
  std::size_t min_records = kFoldApartFrom;
};

// Where a store runs: its dispatcher and actors on `tasks`, long commands on `folds` when
// given, else in place. Made from a bare executor, everything runs there.
struct StoreExecutors {
  StoreExecutors(StoreExecutor t, std::optional<FoldThreads> f = std::nullopt)  // NOLINT: implicit on purpose
      : tasks(t), folds(f) {}
  StoreExecutor tasks;
  std::optional<FoldThreads> folds;
};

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
  std::optional<FoldThreads> folds;          // none: every command runs on the actor's executor
  typename platform::Mailbox<ActorCommand<T>>::Receiver commands;
  platform::Mailbox<IdleReport>::Sender idle_reports;
};

// Starts the actor on `executor`; nobody waits for it.
template <typename T>
void spawn_actor(const StoreExecutor& executor, ActorStart<T> start);

extern template void spawn_actor<models::ClientStats>(const StoreExecutor&, ActorStart<models::ClientStats>);
extern template void spawn_actor<models::ServerStats>(const StoreExecutor&, ActorStart<models::ServerStats>);

}  // namespace kestrum::storage
