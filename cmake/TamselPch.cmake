# Precompiled headers. A Qt or GoogleTest source spends much of its compile
# time parsing the same library headers again; each target parses them once
# into a precompiled header, with its own flags. GCC takes a precompiled
# header only when the flags it was made with match, and otherwise parses the
# headers again: -Winvalid-pch says so. Every source of a target gets it, so a
# file that forgets an include may still build; -DTAMSEL_PCH=OFF finds those.
option(TAMSEL_PCH "Precompile the standard library, Qt and GoogleTest headers" ON)
if(TAMSEL_PCH)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
endif()

set(TAMSEL_PCH_STD <algorithm> <filesystem> <functional> <map> <memory> <optional> <string>
                   <string_view> <unordered_map> <utility> <vector>)
set(TAMSEL_PCH_QT_CORE <QByteArray> <QDateTime> <QDir> <QFileInfo> <QHash> <QList> <QObject>
                       <QPointer> <QSet> <QString> <QStringList> <QTimer>)
# For the widgets and their tests, only what nearly every source includes:
# GCC's precompiled header of Qt's widgets is some 160 MB, and a source pays
# for loading all of it (about 3 s of CPU) where parsing a few more headers
# of its own costs less.
set(TAMSEL_PCH_QT_WIDGETS <QString> <QWidget>)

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
