// ASCII case folding: the one place that knows which bytes are letters.
// Names of keys, values, users, hosts and library paths compare without
// regard to case in this sense only: 'A'..'Z' and 'a'..'z' pair up, every
// other byte (those of the ANSI code page above 0x7F included) stands for
// itself. The comparison built on it is EqualsNoCase (text.h).
#ifndef DOVRELIN_PLATFORM_ASCII_H_
#define DOVRELIN_PLATFORM_ASCII_H_

inline char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

#endif  // DOVRELIN_PLATFORM_ASCII_H_
