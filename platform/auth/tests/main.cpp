/*
 * Runs the GoogleTest suite, unless the single argument "--authenticate" turns the program into a
 * one-shot administrator check that a calling process can drive over standard input and output.
 */
#include "platform/auth/AdministratorCheck.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <string>

// "--authenticate": the administrator check of whoever runs it, with the
// password read from standard input; prints the result's name.
static int authenticate()
{
    // Reads to the end of input and strips nothing, so a newline sent after the password counts as
    // part of it.
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    QByteArray password = QByteArray::fromStdString(text);
    switch (AdministratorCheck::authenticate(password)) {
    case AdministratorCheck::Result::Granted:
        std::fputs("Granted", stdout);
        break;
    case AdministratorCheck::Result::NotAdministrator:
        std::fputs("NotAdministrator", stdout);
        break;
    case AdministratorCheck::Result::WrongPassword:
        std::fputs("WrongPassword", stdout);
        break;
    case AdministratorCheck::Result::ServiceError:
        std::fputs("ServiceError", stdout);
        break;
    }
    // The exit status is 0 whatever the result was; a caller has to read the printed name.
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--authenticate") == 0)
        return authenticate();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
