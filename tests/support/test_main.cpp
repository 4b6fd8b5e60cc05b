// Test main for binaries that need Qt Core; GUI test binaries bring their own.
#include "tests/support/benchviewprocess.h"
#include "tests/support/hangbound.h"

#include <QCoreApplication>
#include <clocale>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    surviveBrokenPipes();
    keepQtUserFoldersBesideTheBinary();
    watchForHungCases(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return withHungCases(RUN_ALL_TESTS());
}
