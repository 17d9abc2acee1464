// Critical sections and events of the operating-system layer, over the runtime's re-entrant
// critical section and manual-reset event.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/rtl/threads.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

struct TOsCriticalSection {
  alignas(TCriticalSection) unsigned char Storage[sizeof(TCriticalSection)];
  bool Initialised;
};

namespace {

// Entering a record that was never initialised (or was deleted) is a fault of its owner, which
// would otherwise go on without mutual exclusion: stop at once with a clear message.
TCriticalSection& LiveSection(TOsCriticalSection* Section) {
  if (Section == nullptr || !Section->Initialised) {
    std::fputs("critical section used before initialisation or after deletion\n", stderr);
    std::abort();
  }
  return *std::launder(reinterpret_cast<TCriticalSection*>(Section->Storage));
}

}  // namespace

TOsCriticalSection* OsAllocCriticalSection() {
  return new TOsCriticalSection{};
}

void OsInitCriticalSection(TOsCriticalSection* Section) {
  if (Section == nullptr || Section->Initialised) return;
  new (Section->Storage) TCriticalSection();
  Section->Initialised = true;
}

void OsEnterCriticalSection(TOsCriticalSection* Section) {
  LiveSection(Section).Enter();
}

void OsLeaveCriticalSection(TOsCriticalSection* Section) {
  LiveSection(Section).Leave();
}

void OsDeleteCriticalSection(TOsCriticalSection* Section) {
  if (Section == nullptr || !Section->Initialised) return;
  LiveSection(Section).~TCriticalSection();
  Section->Initialised = false;
}

void OsFreeCriticalSection(TOsCriticalSection*& Section) {
  delete Section;
  Section = nullptr;
}

TOsEventHandle OsCreateEvent() {
  return new TEvent(false);
}

bool OsSetEvent(TOsEventHandle Event) {
  if (Event == nullptr) return false;
  Event->SetEvent();
  return true;
}

bool OsResetEvent(TOsEventHandle Event) {
  if (Event == nullptr) return false;
  Event->ResetEvent();
  return true;
}

int OsWaitForEvent(TOsEventHandle Event, uint32_t TimeoutMs) {
  if (Event == nullptr) return kOsWaitFailed;
  switch (Event->WaitFor(TimeoutMs)) {
    case wrSignaled:
      return kOsWaitSignalled;
    case wrTimeout:
      return kOsWaitTimedOut;
    case wrAbandoned:
      return kOsWaitAbandoned;
    default:
      return kOsWaitFailed;
  }
}

void OsCloseEvent(TOsEventHandle& Event) {
  delete Event;
  Event = nullptr;
}

}  // namespace tablestore
