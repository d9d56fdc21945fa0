// Hand-off of calls to the program's main thread.
//
// CallInMainThread runs a call on the main thread: from the main thread at
// once, from any other thread by queuing it and waiting until the main thread
// has run it (an exception thrown by the call is passed back to the caller).
// The main thread runs queued calls whenever it drains the queue: from the Qt
// event loop (the adapter in mevolt/qt wakes the loop), or while it waits for
// workers with WaitInMainThread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace mevolt {

// The main thread is the thread that started the program; a program may name
// another one (before any worker exists).
bool IsMainThread();
void SetMainThread();

// The calling thread's kernel thread id (as the system's tools show it).
uint32_t CurrentThreadID();

void CallInMainThread(const std::function<void()>& ACall);

// Queues ACall for the main thread and returns at once, from any thread (the
// main thread included: the call runs at its next drain). Nothing waits for
// it, so an exception it throws is dropped.
void PostToMainThread(std::function<void()> ACall);

// Runs every call queued so far; only on the main thread (elsewhere it does
// nothing). Returns the number of calls run.
int DrainMainThreadQueue();

// Waits until APredicate holds, serving the queue meanwhile when called on the
// main thread. APredicate is tested after every drained call and at least
// every few milliseconds. Returns false when ATimeout passed first.
bool WaitInMainThread(const std::function<bool()>& APredicate,
                      std::chrono::milliseconds ATimeout = std::chrono::milliseconds::max());

// Called, from the queuing thread, each time a call is queued: the Qt adapter
// posts an event there so that the event loop drains the queue.
void SetMainThreadWakeup(std::function<void()> AWakeup);

}  // namespace mevolt
