#pragma once

class QProcess;

// Ends a child a test started and reaps it: asked to end first, so that it
// can clean up after itself, and killed when it has not within graceMs.
// Nothing happens when it is not running.
void endProcess(QProcess& process, int graceMs = 10000);
