// The server's own pictures: each one drawn, distinct, and inside its square at every size.

#include "Pictures.h"

#include <QImage>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts the pixels whose alpha is above 128, that is, the ones more than half opaque.
int coveredPixels(const QImage& image) {
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            covered += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    return covered;
}

// At every size, each picture must cover more than a tenth and less than nine tenths of its
// square. At 16 that is more than 25 and fewer than 230 of 256 pixels. Comparing each image with
// all earlier ones makes the five pictures pairwise distinct.
TEST(Pictures, everyPictureIsDrawnDistinctlyAtEverySize) {
    const Picture all[] = {Picture::Options, Picture::Password, Picture::About, Picture::Exit,
                           Picture::Keys};
    for (int size : {16, 32, 48}) {
        SCOPED_TRACE(size);
        std::vector<QImage> images;
        for (Picture picture : all) {
            const QImage image =
                drawPicture(picture, size).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(image.size(), QSize(size, size));
            // Neither empty nor a filled square: a shape on a transparent ground.
            const int covered = coveredPixels(image);
            EXPECT_GT(covered, size * size / 10);
            EXPECT_LT(covered, size * size * 9 / 10);
            for (const QImage& other : images) {
                EXPECT_NE(image, other);
            }
            images.push_back(image);
        }
    }
}

// Valid indexes are 0 to 3. Both 4 and -1 give a null icon, and index 1 renders exactly as
// Password at each size.
TEST(Pictures, theImageListHoldsFourPictures) {
    EXPECT_FALSE(imageListIcon(0).isNull());
    EXPECT_FALSE(imageListIcon(3).isNull());
    EXPECT_TRUE(imageListIcon(4).isNull());
    EXPECT_TRUE(imageListIcon(-1).isNull());
    for (int size : {16, 32, 48}) {
        EXPECT_EQ(imageListIcon(1).pixmap(size, size).toImage(),
                  drawPicture(Picture::Password, size).toImage());
    }
}

} // namespace
