# Precompiled headers. Most of a Qt or GoogleTest source's compile time is
# spent parsing the same library headers again; each target parses them once
# into a precompiled header, with its own flags (GCC takes a precompiled
# header only when the flags it was made with match, and silently parses the
# headers again when they do not). Every source of a target gets it, so a
# file that forgets an include may still build; -DTAMSEL_PCH=OFF finds those.
option(TAMSEL_PCH "Precompile the standard library, Qt and GoogleTest headers" ON)

set(TAMSEL_PCH_STD <algorithm> <filesystem> <functional> <map> <memory> <optional> <string>
                   <string_view> <unordered_map> <utility> <vector>)
set(TAMSEL_PCH_QT_CORE <QByteArray> <QDateTime> <QDir> <QFileInfo> <QHash> <QList> <QObject>
                       <QPointer> <QSet> <QString> <QStringList> <QTimer>)
set(TAMSEL_PCH_QT_WIDGETS <QAbstractItemView> <QAccessible> <QApplication> <QHBoxLayout> <QKeyEvent>
                          <QLabel> <QPainter> <QPushButton> <QScrollArea> <QToolButton> <QVBoxLayout>
                          <QWidget>)

# tamsel_precompile(<target> <headers>...): the target's own precompiled header.
function(tamsel_precompile target)
  if(TAMSEL_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# tamsel_precompile_reuse(<target> <from>): the header <from> precompiled,
# for a target whose compile flags and definitions that reach those headers
# are the same.
function(tamsel_precompile_reuse target from)
  if(TAMSEL_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
