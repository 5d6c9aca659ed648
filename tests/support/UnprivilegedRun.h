#pragma once

// For a test case whose behaviour is an ordinary user's (a write-protected file, a folder without
// write permission: root may write them all the same). Run as root, the case runs once more in a
// child process of the test binary under the unprivileged user nobody, and passes when the child
// passes; run as any other user, it runs in the process itself. In the case's body, first:
//     if (RanAsUnprivilegedUser()) return;
// The child's working directory, home and runtime folder are a temporary folder of nobody's, and
// its own temporary folders are made in /tmp; the test binary must be readable by others.
bool RanAsUnprivilegedUser();
