#include "survey/survey_disk.h"

survey_disk system_disk() {
    return {
        lists_folders, kind_of_path,     listed_folder_length, list_folder,       kind_in_folder,
        join_listed,   share_folder,     drop_folder,          start_walk,        next_in_walk,
        end_walk,      open_walked_file, why_unopened,         name_in_other_case};
}
