# Bash completion for contour(1): the subcommands, each one's options, the
# values of --format and --only, directories for --workdir, --out and
# --bin-dir, and image files or folders for the IMAGE operands.
#
# It needs nothing from the bash-completion package, so that it also works
# when sourced from ~/.bashrc; installed as
# share/bash-completion/completions/contour, it is loaded by bash-completion
# the first time `contour` is completed.

_contour_levels_options='--workdir --out --jobs --format --only --recursive --skip-done --json --shard --list --help -h'
_contour_view_options='--port --workdir --bin-dir --help -h'

# COMPREPLY: the words of $1 (a space-separated list) that start with $2,
# each preceded by $3 when given.
_contour_reply_words() {
    local word before=${3-}
    COMPREPLY=()
    for word in $1; do
        [[ $word == "$2"* ]] && COMPREPLY+=("$before$word")
    done
}

# COMPREPLY: the directories that start with $1.
_contour_reply_directories() {
    local entry
    COMPREPLY=()
    while IFS= read -r entry; do
        COMPREPLY+=("$entry")
    done < <(compgen -d -- "$1")
    # Outside a completion (a test calling the function) compopt refuses.
    compopt -o filenames 2>/dev/null
}

# COMPREPLY: the folders, and the files named like an image OpenCV reads,
# that start with $1. contour itself picks a folder's images by content;
# names are what completion has. A name that starts with '-' would be taken
# for an option: it is offered only after "--" ($2 set).
_contour_reply_images() {
    local entry
    COMPREPLY=()
    while IFS= read -r entry; do
        [[ $entry == -* && -z ${2-} ]] && continue
        if [[ -d $entry ]]; then
            COMPREPLY+=("$entry")
            continue
        fi
        case ${entry,,} in
            *.png | *.jpg | *.jpeg | *.jpe | *.tif | *.tiff | *.webp | *.bmp | *.dib | \
                *.jp2 | *.pbm | *.pgm | *.ppm | *.pnm | *.pxm | *.pfm | *.sr | *.ras | \
                *.exr | *.hdr | *.pic)
                COMPREPLY+=("$entry")
                ;;
        esac
    done < <(compgen -f -- "$1")
    compopt -o filenames 2>/dev/null
}

# COMPREPLY for --only: numbers from 1 to $1, after the comma-separated
# numbers already typed in $2 and not among them.
_contour_reply_only() {
    local highest=$1 typed=$2 head="" number
    [[ $typed == *,* ]] && head=${typed%,*},
    local numbers=""
    for ((number = 1; number <= highest; number++)); do
        [[ ,$head == *,$number,* ]] || numbers+=" $number"
    done
    _contour_reply_words "$numbers" "${typed##*,}" "$head"
}

# COMPREPLY for the value of option $2 of command $1, the value typed so far
# being $3 and $4 what stands before it in the word being completed.
_contour_reply_value() {
    local command=$1 option=$2 typed=$3 before=$4
    case $option in
        --workdir | --out | --bin-dir)
            _contour_reply_directories "$typed"
            [[ -n $before ]] && COMPREPLY=("${COMPREPLY[@]/#/$before}")
            ;;
        --format)
            # JPEG's lossy colours would break the vote colours of the level maps.
            if [[ $command == levels ]]; then
                _contour_reply_words 'png tiff webp bmp' "$typed" "$before"
            else
                _contour_reply_words 'png tiff webp jpg bmp' "$typed" "$before"
            fi
            ;;
        --only)
            if [[ $command == levels ]]; then
                _contour_reply_only 4 "$typed"
            else
                _contour_reply_only 14 "$typed"
            fi
            [[ -n $before ]] && COMPREPLY=("${COMPREPLY[@]/#/$before}")
            ;;
        *) COMPREPLY=() ;; # --jobs N, --port N, --shard K/N: numbers, nothing to offer
    esac
}

_contour_takes_value() {
    case $1 in
        --workdir | --out | --jobs | --format | --only | --shard | --port | --bin-dir) return 0 ;;
    esac
    return 1
}

_contour() {
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]} prev=""
    ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}
    COMPREPLY=()

    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            _contour_reply_words '--help -h --version' "$cur"
        else
            _contour_reply_words 'levels patterns view' "$cur"
        fi
        return 0
    fi

    local command=${COMP_WORDS[1]} options
    case $command in
        levels | patterns) options=$_contour_levels_options ;;
        view) options=$_contour_view_options ;;
        *) return 0 ;;
    esac

    # What is already on the line: the options used (not offered again) and
    # whether "--" ended the options.
    local k word used=" " operands_only=""
    for ((k = 2; k < cword; k++)); do
        word=${COMP_WORDS[k]}
        if [[ $word == -- ]]; then
            operands_only=1
            break
        fi
        [[ $word == -* ]] && used+="${word%%=*} "
    done
    [[ $used == *" --help "* || $used == *" -h "* ]] && used+="--help -h "

    if [[ -z $operands_only ]]; then
        # --name=VALUE. Bash splits the word at '=' when COMP_WORDBREAKS has
        # it (the default): "--format" "=" "p"; otherwise it is one word.
        if [[ $cur == = ]] && _contour_takes_value "$prev"; then
            _contour_reply_value "$command" "$prev" "" ""
            return 0
        fi
        if [[ $prev == = ]] && ((cword >= 3)) && _contour_takes_value "${COMP_WORDS[cword - 2]}"; then
            _contour_reply_value "$command" "${COMP_WORDS[cword - 2]}" "$cur" ""
            return 0
        fi
        if [[ $cur == --*=* ]] && _contour_takes_value "${cur%%=*}"; then
            _contour_reply_value "$command" "${cur%%=*}" "${cur#*=}" "${cur%%=*}="
            return 0
        fi
        if _contour_takes_value "$prev"; then
            _contour_reply_value "$command" "$prev" "$cur" ""
            return 0
        fi
        if [[ $cur == -* || $command == view ]]; then
            local option offered=""
            for option in $options; do
                [[ $used == *" $option "* ]] || offered+=" $option"
            done
            _contour_reply_words "$offered" "$cur"
            return 0
        fi
    fi
    # An IMAGE operand; `contour view` takes none.
    [[ $command == view ]] || _contour_reply_images "$cur" "$operands_only"
    return 0
}

complete -F _contour contour
