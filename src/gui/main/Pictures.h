#pragma once

#include "gui/main/HostGridModel.h"

#include <QPixmap>

// The images of the grid's four pictures: failure (red cross), success (green check), log on
// (blue check), all 16 x 16 on transparent, and log off (30 x 15 plain white).
const QPixmap& picturePixmap(Picture picture);
