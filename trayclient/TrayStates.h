#pragma once

#include <QDateTime>
#include <QString>

namespace orl::client {

// The tray states: 0 no contact, 1 all passing, 2 a notification pending, 3 a test failed, 4 the service
// stopped, -1 monitoring switched off, -2 no tests.
// The first hint line of a state ("Could not contact the server." for an unknown one).
QString HintFirstLine(int state);
// The icon image of a state: 0 to 4 (states -1 and -2, and unknown ones, show image 0).
int IconImage(int state);
// The whole hint: the first line, a line break, "Last attempt: " and the time of `attempt` in the
// system's long time form.
QString HintText(int state, const QDateTime& attempt);

}  // namespace orl::client
