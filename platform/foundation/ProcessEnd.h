#pragma once

// How every program of the suite ends. Threads of the platform may still be
// at work when a program is done (the notification centre's receive thread
// checking a sender's signature, a connection's queue answering, a serial
// queue's worker): exit handlers run under them would tear down static
// objects and libraries (the crypto library's cleanup) that they still use.
// So a program ends without them, once its own objects are gone.
namespace ProcessEnd {

// A step the end of the process runs however it ends: by end(), or by
// exit() and a return from main() (a test program). Once either way.
void atEnd(void (*step)());

// Ends the process with `status`: output flushed, the steps given to atEnd
// run, a sanitizer build's leak check made (where its exit handler would
// have made it), and no exit handlers or static destructors. Called with
// main()'s result once its objects are gone, or at once from anywhere.
[[noreturn]] void end(int status);

} // namespace ProcessEnd
