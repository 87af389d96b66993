// The platform's room for zlib's inflate, for the members of archives.
#ifndef KALSTERN_PLATFORM_INFLATER_H
#define KALSTERN_PLATFORM_INFLATER_H

// Why zlib's inflate cannot run here, as a survey says it of each archive
// ("a ZIP archive, not opened: too little memory"), or nullptr where it
// can: it always can where there is a heap; on MS-DOS, only where DOS can
// give it its segment.
const char* inflater_missing();

#endif
