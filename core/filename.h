// The one check of a file name taken from outside (remote commands, datagrams, screen keyboards,
// descriptor files) for bytes no stored name may hold.
#pragma once

#include <cstddef>

// True when the length bytes of name hold no NUL and no other control character (0x01-0x1F,
// 0x7F). A NUL inside would cut the name short, so that a check of the text before it and the
// file then written disagree; control characters make names that no listing shows faithfully.
bool fileNameIsClean(const char* name, size_t length);
// The same for a zero-terminated name (a NUL can only have cut it before).
bool fileNameIsClean(const char* name);
// The rule of a file's own name (no folder) that every writer takes from a user (the screen's
// saves, the remote commands, the web service): a name the card's file system keeps as given.
// A FAT long name holds any character but the control characters and " * / : < > ? \ |
// (blanks, "+", "(", ",", ";", "=", "[", "#", "~", "!", "'" and letters beyond ASCII in UTF-8
// are all kept), and silently drops a trailing "." or blank, so that the file would get another
// name than the one given. A leading "." is refused too: it hides the file from the instrument's
// own lists, and the program's temporary files are named so. "." and ".." fail both ends.
bool fileNameIsStorable(const char* name, size_t length);
// The same for a zero-terminated name.
bool fileNameIsStorable(const char* name);
