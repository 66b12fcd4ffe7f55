#pragma once

#include <string>

namespace orl {

// What the compaction shows the user: the progress dialog and the error messages. The Qt tray program
// shows real dialogs; tests record the calls. The thread that runs the compaction only.
class CompactionView {
 public:
  virtual ~CompactionView() = default;
  // Shows the progress dialog (not modal).
  virtual void OpenProgress() = 0;
  // A table's pack begins: the bar goes to 0 and the label to text.
  virtual void BeginTable(const std::string& text) = 0;
  // The percentage done of the current table.
  virtual void SetProgress(int percent) = 0;
  // Closes the progress dialog; harmless when it is not open.
  virtual void CloseProgress() = 0;
  // An error dialog with an OK button; detail may be empty.
  virtual void ShowError(const std::string& text, const std::string& detail) = 0;
};

}  // namespace orl
