// A host session watcher for tests: it writes every notification it hears into a journal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/text.h"
#include "protocol/app_info.h"
#include "protocol/isession_watcher.h"

namespace test {

using protocol::session::AddAppsResult;
using protocol::session::AppInfo;
using protocol::session::DelAppsResult;

// Writes every session notification as one line of text, so a test can compare a run of
// notifications with a list of expected strings. Each override joins its slot number and
// arguments, with text() turning UTF-16 into UTF-8, and hands the result to record(), which puts
// the watcher's name in front and appends it to a journal the test owns. Several watchers can
// share one journal, and their names then show who heard what and in which order. An action set in
// onCall runs once, after the next line is stored.
inline std::string text(const std::u16string& s) {
  return os::wideToUtf8(s);
}

// Records every notification as "<name>:<slot> <arguments>" into a shared journal; a test may
// give it an action to run inside its next call.
class RecordingWatcher : public protocol::session::ISessionWatcher {
 public:
  // Only a reference to the journal is kept, so it has to outlive the watcher; a distinct name per
  // watcher keeps the lines of a shared journal apart.
  RecordingWatcher(std::string name, std::vector<std::string>& journal)
      : name_(std::move(name)), journal_(journal) {}

  void onLeaveSubChannel(const std::u16string& a0) override {
    record(std::string("0") + " " + text(a0));
  }
  void onUserChanged(const std::u16string& a0) override {
    record(std::string("1") + " " + text(a0));
  }
  void onRolesChanged() override { record(std::string("2")); }
  // a1 is unsigned while a2 and a3 are signed, so the same bits print differently: for a watcher
  // named w, the arguments (u"5", 0xFFFFFFFF, -1, 25) give "w:3 5 4294967295 -1 25".
  void onRoleChanged2(const std::u16string& a0, uint32_t a1, int32_t a2, int32_t a3) override {
    record(std::string("3") + " " + text(a0) + " " + std::to_string(a1) + " " + std::to_string(a2) +
           " " + std::to_string(a3));
  }
  // Arguments are joined by single spaces without quoting, so a text that holds spaces can't be
  // split out again and a test should compare the whole line: 1, 2, 3, "bye now", 0, 1 becomes "4
  // 1 2 3 bye now 0 1" after the name.
  void onKickOff(const std::u16string& a0, const std::u16string& a1, const std::u16string& a2,
                 const std::u16string& a3, int32_t a4, int32_t a5) override {
    record(std::string("4") + " " + text(a0) + " " + text(a1) + " " + text(a2) + " " + text(a3) +
           " " + std::to_string(a4) + " " + std::to_string(a5));
  }
  void onRingBusy() override { record(std::string("5")); }
  void onKeyActive(const std::u16string& a0) override { record(std::string("6") + " " + text(a0)); }
  void onNotify(int32_t a0, const std::u16string& a1) override {
    record(std::string("7") + " " + std::to_string(a0) + " " + text(a1));
  }
  // A bool is written as 1 or 0, here and in the other overrides that take one, so (u"10", u"7",
  // true) gives "8 10 7 1" after the name.
  void onVoiceDisabled(const std::u16string& a0, const std::u16string& a1, bool a2) override {
    record(std::string("8") + " " + text(a0) + " " + text(a1) + " " + std::string(a2 ? "1" : "0"));
  }
  void onTextDisabled(const std::u16string& a0, const std::u16string& a1, bool a2) override {
    record(std::string("9") + " " + text(a0) + " " + text(a1) + " " + std::string(a2 ? "1" : "0"));
  }
  void onUserDragged(const std::u16string& a0, const std::u16string& a1,
                     const std::u16string& a2) override {
    record(std::string("10") + " " + text(a0) + " " + text(a1) + " " + text(a2));
  }
  void onRoomKeyActive(const std::u16string& a0) override {
    record(std::string("11") + " " + text(a0));
  }
  void onAllTextDisabled(const std::u16string& a0, const std::u16string& a1, bool a2) override {
    record(std::string("12") + " " + text(a0) + " " + text(a1) + " " + std::string(a2 ? "1" : "0"));
  }
  void onProperty288(const std::u16string& a0, const std::u16string& a1, bool a2) override {
    record(std::string("13") + " " + text(a0) + " " + text(a1) + " " + std::string(a2 ? "1" : "0"));
  }
  void onUserRoleChanged(const std::u16string& a0, const std::u16string& a1, int32_t a2, int32_t a3,
                         const std::u16string& a4) override {
    record(std::string("14") + " " + text(a0) + " " + text(a1) + " " + std::to_string(a2) + " " +
           std::to_string(a3) + " " + text(a4));
  }
  void onSubChannelAdded(const std::u16string& a0, const std::u16string& a1,
                         const std::u16string& a2) override {
    record(std::string("15") + " " + text(a0) + " " + text(a1) + " " + text(a2));
  }
  void onSubChannelRemoved(const std::u16string& a0, const std::u16string& a1,
                           const std::u16string& a2) override {
    record(std::string("16") + " " + text(a0) + " " + text(a1) + " " + text(a2));
  }
  void onQueueDrag(const std::u16string& a0, const std::u16string& a1) override {
    record(std::string("17") + " " + text(a0) + " " + text(a1));
  }
  void onQueueKick(const std::u16string& a0, const std::u16string& a1) override {
    record(std::string("18") + " " + text(a0) + " " + text(a1));
  }
  void onQueueKickAll(const std::u16string& a0) override {
    record(std::string("19") + " " + text(a0));
  }
  void onBulletinChanged(const std::u16string& a0) override {
    record(std::string("20") + " " + text(a0));
  }
  void onGuildLogoChanged() override { record(std::string("21")); }
  void onReceptionAnswer(const std::u16string& a0, const std::u16string& a1, uint32_t a2) override {
    record(std::string("22") + " " + text(a0) + " " + text(a1) + " " + std::to_string(a2));
  }
  void onChannelText(const std::u16string& a0, const std::u16string& a1, uint32_t a2) override {
    record(std::string("23") + " " + text(a0) + " " + text(a1) + " " + std::to_string(a2));
  }
  void onChannelPasswordChecked(uint32_t a0) override {
    record(std::string("24") + " " + std::to_string(a0));
  }
  void onProperty273(int32_t a0) override { record(std::string("25") + " " + std::to_string(a0)); }
  void onProperty276(int32_t a0, const std::u16string& a1) override {
    record(std::string("26") + " " + std::to_string(a0) + " " + text(a1));
  }
  void onProperty306Current(bool a0) override {
    record(std::string("27") + " " + std::string(a0 ? "1" : "0"));
  }
  void onProperty306(const std::u16string& a0) override {
    record(std::string("28") + " " + text(a0));
  }
  void onManagersChanged() override { record(std::string("29")); }
  // The reserved slots are recorded too, so a call that lands on one shows up in the journal
  // instead of passing unnoticed.
  void reserved30() override { record(std::string("30")); }
  void reserved31() override { record(std::string("31")); }
  // Keeps only the fact of the call: the fixed word app stands in for the argument, here and in
  // slots 33 and 35, so the journal can't show which apps were meant.
  void onAppAdded(const AppInfo& /*app*/) override {
    record(std::string("32") + " " + std::string("app"));
  }
  void onAppsAdded(const AddAppsResult& /*result*/) override {
    record(std::string("33") + " " + std::string("app"));
  }
  void onAppRemoved(uint32_t a0, bool a1, const std::u16string& a2) override {
    record(std::string("34") + " " + std::to_string(a0) + " " + std::string(a1 ? "1" : "0") + " " +
           text(a2));
  }
  void onAppsRemoved(const DelAppsResult& /*result*/) override {
    record(std::string("35") + " " + std::string("app"));
  }
  // a1 is already a byte string and goes in as it is, without text(). Zero bytes stay in the line,
  // so an expected string that holds them has to be built with an explicit length.
  void onAppData(uint32_t a0, const std::string& a1) override {
    record(std::string("36") + " " + std::to_string(a0) + " " + a1);
  }
  void onCustomMessage(uint32_t a0, const std::string& a1) override {
    record(std::string("37") + " " + std::to_string(a0) + " " + a1);
  }
  void onServiceInvitation(const std::u16string& a0, const std::u16string& a1) override {
    record(std::string("38") + " " + text(a0) + " " + text(a1));
  }
  void onQueueMove(const std::u16string& a0, const std::u16string& a1, bool a2) override {
    record(std::string("39") + " " + text(a0) + " " + text(a1) + " " + std::string(a2 ? "1" : "0"));
  }
  void onQueueTop(const std::u16string& a0, const std::u16string& a1) override {
    record(std::string("40") + " " + text(a0) + " " + text(a1));
  }
  void onApplyGuild(const std::u16string& a0) override {
    record(std::string("41") + " " + text(a0));
  }
  void onChorusChanged(const std::u16string& a0, const std::u16string& a1, const std::u16string& a2,
                       int32_t a3) override {
    record(std::string("42") + " " + text(a0) + " " + text(a1) + " " + text(a2) + " " +
           std::to_string(a3));
  }
  void onInviteCmdCommunication(uint32_t a0, uint32_t a1) override {
    record(std::string("43") + " " + std::to_string(a0) + " " + std::to_string(a1));
  }
  void onLeaveCmdCommunication() override { record(std::string("44")); }
  void onEchoInOtherCmdCommunication(uint32_t a0) override {
    record(std::string("45") + " " + std::to_string(a0));
  }
  void onImageUrl(const std::u16string& a0, uint32_t a1) override {
    record(std::string("46") + " " + text(a0) + " " + std::to_string(a1));
  }
  // Runs for one notification only, since record() empties it first; a test that wants it again
  // has to set it again, which the action itself may do.
  std::function<void()> onCall;

 private:
  void record(const std::string& call) {
    // Stored before the action runs, so notifications the action sets off come later in the
    // journal than the one that started it.
    journal_.push_back(name_ + ":" + call);
    if (onCall) {
      // Moved into a local so that the function being run stays alive even if it assigns a new
      // onCall.
      auto action = std::move(onCall);
      // A moved-from std::function is left in an unspecified state, so it is emptied outright. A
      // notification raised from inside the action then finds onCall empty, unless the action has
      // set it anew, and is just recorded instead of running the action recursively.
      onCall = nullptr;
      action();
    }
  }
  std::string name_;
  std::vector<std::string>& journal_;
};

}  // namespace test
