// The application's lessons: "openlesson" and the lesson files the file
// loader is handed. Installed once at start-up; main thread only.
#ifndef KIV_APP_LESSONGLUE_H
#define KIV_APP_LESSONGLUE_H

void kivapp_lessons_install();

#endif
