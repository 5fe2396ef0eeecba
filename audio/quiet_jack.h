// The JACK client library prints its own lines on standard error ("Cannot connect to server
// socket", "jack server is not running or cannot be started") whenever no JACK server runs, which
// is the usual case on a desktop. Corvane says what matters in its own words, so they go nowhere.
#pragma once

// Points the library's error and info messages at a function that drops them. Call before the
// audio context tries the JACK back end; later calls do nothing. Without the library, nothing.
void quietJackLibrary();
