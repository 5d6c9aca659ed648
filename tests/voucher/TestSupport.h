#pragma once

#include <sys/resource.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <csignal>

// ReadBytes (TestText.h) and FileSizeLimit (ProcessState.h) are the tests' shared support.
#include "tests/support/ProcessState.h"
#include "tests/support/TestText.h"

// The texts that the program's error report showed since the last call: errors of handlers
// (reported through the message boxes) and exceptions that escaped to the application object.
QStringList TakeReportedErrors();
