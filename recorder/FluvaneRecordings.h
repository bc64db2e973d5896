// Keeping recordings: every finished recording is written at once, as its
// packet, to Documents/recordings/<yyyy-MM-dd-HH-mm-ss-SSS> (atomically: a
// temporary file renamed into place, so a write cut short leaves no
// recording behind). That name is the recording's stamp
// (FluvaneSnippet::keptName); one taken already (in recordings/, in the
// outbox, or by a recording waiting in memory) gets "-1", "-2", ....
//
// A recording that could not be sent waits in Documents/outbox/ under the
// same stamp ("-manual" added for a manual recording), so that a queued
// recording is matched with the one kept; one queued without being kept
// gets a stamp of its own. The outbox keeps at most kOutboxCap files,
// dropping (and logging) the oldest. drainOutbox sends them oldest first
// (the stamps sort by time) and stops at the first that does not go; a file
// that is not a valid packet is set aside as "<name>.bad" rather than
// retried forever. Names with a dot are not the outbox's entries (".bad",
// or a temporary file a crash left behind).
//
// A write that fails (a full disk, a file size limit, a folder that cannot
// be made): the recording is not kept (no path is answered) and waits in
// memory, under its stamp, for each place it could not be written to; the
// failure listener hears it once per recording (the application tells the
// player), naming the file it would have been. An outbox entry whose
// recording is kept in recordings/ is only an upload that waits: the
// failure names that recording too (kept). Every later write (keep,
// addToOutbox, putHeld) first tries the waiting recordings again, oldest
// first, and writeWaiting does so on demand (at quit); a failed retry is
// only a detail of the log, and a recording written at last is logged once
// (where it went). At most kWaitingCap recordings wait (a packet is at most
// 512 KiB, so 8 MiB in all); one more lets the oldest go, which the
// listener hears as lost, and lost() counts.
//
// The application's upload path (handleRecorded) keeps the recording,
// uploads it (automatic: a location fix is needed) and, when that does not
// succeed, puts it in the outbox; after a successful upload the outbox is
// drained.
//
// A recording whose owner may still send it itself (the recording
// controller's manual recording, which the player can upload again) has one
// Held place: putHeld writes it to the outbox once, however often its
// uploads fail; while held, drains pass it over; takeBack removes it (or
// its waiting write) before the owner sends it again; release hands it to
// the drains when the owner is done with the recording. So one recording
// is one outbox entry and one upload.
//
// Threads: any thread; the outbox, the waiting recordings and the held
// places change under one lock, and only one drain runs at a time (a
// second one returns at once). The failure listener runs on the writing
// thread, outside the lock.
#ifndef RECORDER_FLUVANERECORDINGS_H
#define RECORDER_FLUVANERECORDINGS_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recorder/FluvaneSnippet.h"

class FluvaneRecordings {
 public:
  static constexpr size_t kOutboxCap = 200;
  static constexpr size_t kWaitingCap = 16;

  static std::string recordingsDir();
  static std::string outboxDir();

  // Writes the packet (prepared) to recordings/ under a new stamp, which
  // goes into snippet.keptName; the path, or none when it cannot be
  // written (it waits then, see above).
  static std::optional<std::string> keep(FluvaneSnippet& snippet);
  // Writes it to the outbox under its kept name (a new stamp when it has
  // none), then trims the outbox to the cap; none when it cannot be
  // written (it waits then) or waits already.
  static std::optional<std::string> addToOutbox(const FluvaneSnippet& snippet);
  // Outbox file names, oldest first.
  static std::vector<std::string> outbox();

  // The outbox place of one recording (see above); any thread.
  class Held {
   public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // The outbox file while one waits, else "".
    std::string path() const;

   private:
    friend class FluvaneRecordings;
    std::string path_;  // under the recordings' lock
    bool released_ = false;
  };
  // Writes the snippet to the outbox unless held already has an entry there
  // (or one waiting in memory); the entry is held (once held was released,
  // it is the drains' at once). The path, or none when it cannot be
  // written (it waits then, held).
  static std::optional<std::string> putHeld(const FluvaneSnippet& snippet,
                                            const std::shared_ptr<Held>& held);
  // Removes held's entry from the outbox, or its write waiting in memory;
  // false when none waited.
  static bool takeBack(Held& held);
  // Lets the drains send held's entry, and any it gets later.
  static void release(Held& held);

  // A write that failed: the file that could not be written, the reason
  // (the system's, or "the folder <dir> cannot be made: <the system's>");
  // lost when the recording no longer waits in memory either (more than
  // kWaitingCap wait). kept: when path is an outbox entry whose recording
  // is kept in recordings/ (only its upload waits, or is lost), that
  // recording's file; else "".
  struct WriteFailure {
    std::string path;
    std::string reason;
    bool lost = false;
    std::string kept;
  };
  using FailureListener = std::function<void(const WriteFailure& failure)>;
  // Who hears the failures (empty: nobody; they are logged in any case).
  static void setFailureListener(FailureListener listener);
  // The recordings waiting in memory to be written.
  static size_t waiting();
  // How many recordings were let go at the limit of waiting ones since the
  // process started (a run that lost one did not do all it was asked).
  static size_t lost();
  // Tries every waiting recording again, oldest first; answers the last
  // failure of each one that still waits (lost: false).
  static std::vector<WriteFailure> writeWaiting();

  using Sender = std::function<bool(const FluvaneSnippet& snippet)>;
  // Sends the outbox oldest first (see above); the number sent.
  static size_t drainOutbox(const Sender& send);

  // The upload of one snippet as the application makes it (the sender of
  // handleRecorded and drainOutbox): SnippetUploadHelper, synchronous.
  static bool uploadSnippet(const FluvaneSnippet& snippet);
  // Aborts the upload uploadSnippet is making, if any, and refuses later
  // ones until allowUploads (shutdown; a new engine run allows them again).
  static void abortUpload();
  static void allowUploads();

  // The upload thread's hand-over for a finished recording: keep, upload,
  // outbox on failure, drain after success. The recording's path when kept.
  static std::optional<std::string> handleRecorded(std::unique_ptr<FluvaneSnippet> snippet,
                                                   const Sender& send = uploadSnippet);

 private:
  // Tries the waiting recordings again (see above), with the lock held.
  static void writeWaitingLocked();
};

#endif
