// Test main of the charging screen: a QApplication under the test display.
#include "tests/support/benchviewprocess.h"
#include "tests/support/hangbound.h"

#include <QApplication>
#include <clocale>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    surviveBrokenPipes();
    keepQtUserFoldersBesideTheBinary();
    watchForHungCases(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return withHungCases(RUN_ALL_TESTS());
}
