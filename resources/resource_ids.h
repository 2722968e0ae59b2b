/* Resource numbers shared by DurereDI.rc and the code that loads the resources.
   A picture's number is kVelnorPictureBase + its ui::Picture value (checked in the code). */
#ifndef VELNOR_RESOURCE_IDS_H
#define VELNOR_RESOURCE_IDS_H

/* The program's name as its windows and message boxes show it. */
#define VELNOR_PROGRAM_TITLE "Velnor DireDuvuz"

#define VELNOR_IDI_PROGRAM 1

/* The registry value databases, "REG" resources. */
#define VELNOR_REG_STRING_DELETE 1
#define VELNOR_REG_STRING_SET 2
#define VELNOR_REG_DWORD_SET 3

#define VELNOR_PICTURE_BASE 1000
#define VELNOR_PIC_PIC1 1001
#define VELNOR_PIC_PIC2 1002
#define VELNOR_PIC_PIC3 1003
#define VELNOR_PIC_PIC4 1004
#define VELNOR_PIC_PIC5 1005
#define VELNOR_PIC_PIC6 1006
#define VELNOR_PIC_PIC7 1007
#define VELNOR_PIC_PIC8 1008
#define VELNOR_PIC_PIC9 1009
#define VELNOR_PIC_PIC10 1010
#define VELNOR_PIC_PIC11 1011
#define VELNOR_PIC_PIC12 1012
#define VELNOR_PIC_PIC13 1013
#define VELNOR_PIC_PIC14 1014
#define VELNOR_PIC_CAUTION 1015
#define VELNOR_PIC_FOLHID 1016
#define VELNOR_PIC_FILEHID 1017
#define VELNOR_PIC_TREE_FOLDER 1100
#define VELNOR_PIC_TREE_FOLDER_OPEN 1101
#define VELNOR_PIC_TREE_FIXED_DISK 1102
#define VELNOR_PIC_TREE_CD_DRIVE 1103
#define VELNOR_PIC_TREE_REMOVABLE 1104
#define VELNOR_PIC_TREE_COMPUTER 1105
#define VELNOR_PIC_TREE_SYSTEM_AREAS 1106
#define VELNOR_PIC_TREE_PROCESSES 1107
#define VELNOR_PIC_TREE_REGISTRY 1108
#define VELNOR_PIC_TREE_STARTUP 1109
#define VELNOR_PIC_TREE_DOCUMENTS 1110

#endif
