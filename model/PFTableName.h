#pragma once
#include <QString>

// PF keeps table names in a 32-byte buffer with its terminating NUL.
inline constexpr int kPFTableNameMaxLength = 31;

// Whether pfctl takes the text as a table name in "<name>": 1 to 31
// characters, each an ASCII letter or digit, "_", "-" or ".".
bool isPFTableName(const QString &name);

// A table name pfctl takes, made from any text: blanks become "_", other
// characters a table name cannot hold are left out, and the result is cut
// to the length limit. Empty when nothing usable remains.
QString pfTableNameFrom(const QString &text);
