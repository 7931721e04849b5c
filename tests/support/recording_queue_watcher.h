// A host queue watcher for tests: it writes every event into a shared journal as
// "<name>:<slot> <arguments>" and may run an action inside each event.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/text.h"
#include "protocol/imicrophone_list.h"

namespace test {

// Turns each microphone queue event into one journal line, so a test can compare what was heard,
// and in which order, with expected strings. The overrides format their arguments and pass them to
// record(), which adds the watcher's name, appends the line and then runs the optional action. The
// journal belongs to the test and has no lock, so watchers that share it have to be called from
// one thread at a time.
class RecordingQueueWatcher : public protocol::session::IMicrophoneListWatcher {
 public:
  RecordingQueueWatcher(std::string name, std::vector<std::string>& journal)
      : name_(std::move(name)), journal_(journal) {}

  void onQueueReplaced() override { record("0"); }
  void onQueueEnabled(const std::u16string& a) override { record("1 " + t(a)); }
  void onQueueDisabled(const std::u16string& a) override { record("2 " + t(a)); }
  void onKickedOffQueue(const std::u16string& a, const std::u16string& u) override {
    record("3 " + t(a) + " " + t(u));
  }
  // For a watcher named q, onTimeDoubled(u"10", u"7", 60) writes "q:4 10 7 60".
  void onTimeDoubled(const std::u16string& a, const std::u16string& h, uint32_t limit) override {
    record("4 " + t(a) + " " + t(h) + " " + std::to_string(limit));
  }
  void onTurnBegan(const std::u16string& h, uint32_t time) override {
    record("5 " + t(h) + " " + std::to_string(time));
  }
  void onTurnTimedOut(const std::u16string& u) override { record("6 " + t(u)); }
  void onLeftQueue(const std::u16string& u) override { record("7 " + t(u)); }
  void onDraggedOntoQueue(const std::u16string& a, const std::u16string& u) override {
    record("8 " + t(a) + " " + t(u));
  }
  void onQueueMuted(const std::u16string& a, bool muted) override {
    record("9 " + t(a) + " " + (muted ? "1" : "0"));
  }
  void onQueueCleared(const std::u16string& a) override { record("10 " + t(a)); }
  void reserved11() override { record("11"); }
  void reserved12() override { record("12"); }
  void onJoinRefused() override { record("13"); }
  void onChorusInvite(const std::u16string& i) override { record("14 " + t(i)); }
  void onChorusAnswer(const std::u16string& m, bool accepted) override {
    record("15 " + t(m) + " " + (accepted ? "1" : "0"));
  }
  void onChorusMember(const std::u16string& m, bool added) override {
    record("16 " + t(m) + " " + (added ? "1" : "0"));
  }
  void onChorusRefused(const std::u16string& h) override { record("17 " + t(h)); }
  void onChorusEnded(const std::u16string& h) override { record("18 " + t(h)); }

  // Runs inside every event, after it was recorded (may call the queue back).
  std::function<void()> inside;

 private:
  static std::string t(const std::u16string& s) { return os::wideToUtf8(s); }
  void record(const std::string& call) {
    // Stored before the action runs, so events the action sets off land after this one.
    journal_.push_back(name_ + ":" + call);
    // The action stays set, so an event raised from inside it runs it again; an action that calls
    // the queue back needs its own stop condition.
    if (inside)
      inside();
  }

  std::string name_;
  // A reference, so the journal has to outlive the watcher.
  std::vector<std::string>& journal_;
};

}  // namespace test
