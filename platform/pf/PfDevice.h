#pragma once
// The suite's way to the PF control device. The device is pf-kernel's Unix
// socket at sysPath("/dev/pf"); each call is one framed exchange:
//   request: u32 code, u32 length, record bytes
//   answer:  i32 result, i32 errno, u32 record length, u32 extra length,
//            record bytes, extra bytes (bulk output such as state records)
// Failures answer -1 with errno set, so "%m" reads right.
#include <QByteArray>
#include <QString>
#include <cstdint>

QString pfDevicePath();

// Opens the device (O_RDONLY or O_RDWR; both give the same session).
int pfdev_open(int mode);
// Issues one request. The record's size is taken from the request code.
int pfdev_ioctl(int fd, unsigned long code, void *record);
int pfdev_close(int fd);

// Private requests with variable-length records (pfctl, dnctl, pf-inject,
// and the helper's count of table entries).
bool pfdevRequest(int fd, uint32_t code, const QByteArray &in, QByteArray *out);

inline constexpr uint32_t kPfMaxFrame = 256u * 1024 * 1024;
