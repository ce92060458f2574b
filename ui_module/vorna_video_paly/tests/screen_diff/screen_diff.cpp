// Compares two folders of screen grabs pixel by pixel.
//
//   vorna_screen_diff BEFORE AFTER DIFFS [MASKS]
//
// Every PNG under BEFORE (subfolders included) is compared with the file of
// the same relative path under AFTER. For each file that differs it prints the
// number of differing pixels, the largest channel difference and their
// bounding box, and writes a picture of the differences (red over a dimmed
// copy) to the same relative path under DIFFS. MASKS names a file of
// rectangles to leave out, one per line: `relative/path.png x,y,w,h`, where
// `#` starts a comment; they hold what changes from run to run (a playing
// frame, a clock, an animation). Exits 0 when every file matches, 1 when any
// differs, is missing or is new, 2 on a usage error.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace {

using Masks = std::map<QString, std::vector<QRect>>;

bool readMasks(const QString& path, Masks& masks) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "screen_diff: cannot read %s\n", qPrintable(path));
    return false;
  }
  QTextStream in(&file);
  for (int line = 1; !in.atEnd(); ++line) {
    const QString text = in.readLine().section('#', 0, 0).trimmed();
    if (text.isEmpty()) continue;
    const QStringList fields = text.split(' ', Qt::SkipEmptyParts);
    const QStringList numbers = fields.value(1).split(',');
    bool ok = fields.size() == 2 && numbers.size() == 4;
    int v[4] = {};
    for (int i = 0; ok && i < 4; ++i) v[i] = numbers[i].toInt(&ok);
    if (!ok) {
      std::fprintf(stderr, "screen_diff: %s:%d: expected `path x,y,w,h`\n", qPrintable(path), line);
      return false;
    }
    masks[fields[0]].emplace_back(v[0], v[1], v[2], v[3]);
  }
  return true;
}

std::set<QString> pngsUnder(const QDir& root) {
  std::set<QString> names;
  QDirIterator it(root.path(), {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) names.insert(root.relativeFilePath(it.next()));
  return names;
}

struct Difference {
  long pixels = 0;
  int largest = 0;
  QRect box;
};

// Compares two images of one size, leaving out the masked rectangles, and
// marks each differing pixel red on `picture`.
Difference compare(const QImage& before, const QImage& after, const std::vector<QRect>& masks,
                   QImage& picture) {
  Difference d;
  for (int y = 0; y < before.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
    for (int x = 0; x < before.width(); ++x) {
      if (a[x] == b[x]) continue;
      if (std::any_of(masks.begin(), masks.end(), [&](const QRect& m) { return m.contains(x, y); }))
        continue;
      const int largest = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                    std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
      d.largest = std::max(d.largest, largest);
      ++d.pixels;
      d.box |= QRect(x, y, 1, 1);
      picture.setPixel(x, y, qRgb(255, 0, 0));
    }
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: vorna_screen_diff BEFORE AFTER DIFFS [MASKS]\n");
    return 2;
  }
  const QDir before(argv[1]), after(argv[2]), diffs(argv[3]);
  Masks masks;
  if (argc == 5 && !readMasks(argv[4], masks)) return 2;

  const std::set<QString> beforeNames = pngsUnder(before), afterNames = pngsUnder(after);
  int same = 0, differ = 0;
  for (const QString& name : beforeNames) {
    if (!afterNames.count(name)) {
      std::printf("MISSING  %s\n", qPrintable(name));
      ++differ;
      continue;
    }
    const QImage a = QImage(before.filePath(name)).convertToFormat(QImage::Format_ARGB32);
    const QImage b = QImage(after.filePath(name)).convertToFormat(QImage::Format_ARGB32);
    if (a.size() != b.size()) {
      std::printf("SIZE     %s %dx%d against %dx%d\n", qPrintable(name), a.width(), a.height(), b.width(),
                  b.height());
      ++differ;
      continue;
    }
    QImage picture = a.copy();
    QPainter(&picture).fillRect(picture.rect(), QColor(0, 0, 0, 160));
    const Difference d = compare(a, b, masks[name], picture);
    if (d.pixels == 0) {
      std::printf("SAME     %s\n", qPrintable(name));
      ++same;
      continue;
    }
    std::printf("DIFF     %s %ld px, largest %d, box %d,%d %dx%d\n", qPrintable(name), d.pixels, d.largest,
                d.box.x(), d.box.y(), d.box.width(), d.box.height());
    const QString out = diffs.filePath(name);
    QDir().mkpath(QFileInfo(out).path());
    picture.save(out);
    ++differ;
  }
  for (const QString& name : afterNames)
    if (!beforeNames.count(name)) {
      std::printf("NEW      %s\n", qPrintable(name));
      ++differ;
    }
  std::printf("%d same, %d differ\n", same, differ);
  return differ ? 1 : 0;
}
