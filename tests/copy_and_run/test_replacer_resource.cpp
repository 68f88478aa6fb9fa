#include <gtest/gtest.h>

#include <QFile>

#include "distrib/replacer_resource.h"

// The program carries the replacer built with it, byte for byte.
TEST(ReplacerResource, EmbedsTheBuiltReplacer)
{
    QFile built(QStringLiteral(TESSAVO_REPLACER_PATH));
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    const QByteArray expected = built.readAll();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(tessavo::embeddedReplacer(), expected);
    EXPECT_STREQ(tessavo::kReplacerFileName, TESSAVO_REPLACER_FILE_NAME);
}
