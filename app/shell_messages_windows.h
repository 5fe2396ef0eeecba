// Window messages shared by the single-instance hand-over and the program's window procedure.
#pragma once

// "Corvane.Show", registered at start-up: a second start posts it to the first copy's window. 0
// until registered (or when registering failed), and then never matches.
extern unsigned showWindowMessage;
