// Test main of the update screen: a QGuiApplication under the test display, software rendering.
#include "tests/support/benchviewprocess.h"
#include "tests/support/hangbound.h"

#include <QGuiApplication>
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
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return withHungCases(RUN_ALL_TESTS());
}
