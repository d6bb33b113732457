# Bash completion for contour(1): the subcommands, each one's options (long
# and short), the values of --format and --only, directories for --workdir,
# --out (-o, also as -oDIR) and --bin-dir, and image files or folders for the
# IMAGE operands.
#
# It needs nothing from the bash-completion package, so that it also works
# when sourced from ~/.bashrc; installed as
# share/bash-completion/completions/contour, it is loaded by bash-completion
# the first time `contour` is completed.

_contour_levels_options='--workdir --out -o --jobs -j --format --only --recursive -r --follow-links --skip-done --json --quiet -q --shard --list --flat --help -h'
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

# The long form of short option letter $1 ("o" -> "--out"), for the
# options of `contour levels` and `contour patterns`.
_contour_long_of() {
    case $1 in
        o) echo --out ;;
        j) echo --jobs ;;
        r) echo --recursive ;;
        q) echo --quiet ;;
        h) echo --help ;;
    esac
}

# Splits a word of grouped short options as the parser reads it: switches,
# then at most one option that takes the rest of the word as its value
# ("-rqoruns"). Sets _contour_letters to the letters before the value,
# _contour_valued to the option that takes a value (--out or --jobs, or ""),
# _contour_attached to what follows it in the word. Fails for any other word.
_contour_split_short() {
    local word=$1 k letter
    _contour_letters="" _contour_valued="" _contour_attached=""
    [[ $word == -[!-]* ]] || return 1
    for ((k = 1; k < ${#word}; k++)); do
        letter=${word:k:1}
        case $letter in
            r | q | h) _contour_letters+=$letter ;;
            o | j)
                _contour_letters+=$letter
                _contour_valued=$(_contour_long_of "$letter")
                _contour_attached=${word:k+1}
                return 0
                ;;
            *) return 1 ;;
        esac
    done
    return 0
}

# Whether option word $1 needs the next word as its value.
_contour_takes_value() {
    case $1 in
        --workdir | --out | --jobs | --format | --only | --shard | --port | --bin-dir) return 0 ;;
    esac
    _contour_split_short "$1" && [[ -n $_contour_valued && -z $_contour_attached ]]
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
        if _contour_split_short "$word"; then
            local letter k2
            for ((k2 = 0; k2 < ${#_contour_letters}; k2++)); do
                letter=${_contour_letters:k2:1}
                used+="-$letter $(_contour_long_of "$letter") "
            done
        elif [[ $word == --* ]]; then
            used+="${word%%=*} "
        fi
    done
    # A long option used takes its short form with it, and the other way round.
    local pair
    for pair in --out:-o --jobs:-j --recursive:-r --quiet:-q --help:-h; do
        [[ $used == *" ${pair%%:*} "* || $used == *" ${pair#*:} "* ]] && used+="${pair%%:*} ${pair#*:} "
    done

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
        # -oDIR, -rqoDIR: the value typed in the option's own word.
        if [[ $command != view ]] && _contour_split_short "$cur" && [[ -n $_contour_attached ]]; then
            _contour_reply_value "$command" "$_contour_valued" "$_contour_attached" \
                "${cur:0:${#_contour_letters}+1}"
            return 0
        fi
        if _contour_takes_value "$prev"; then
            local option=$prev
            _contour_split_short "$prev" && option=$_contour_valued
            _contour_reply_value "$command" "$option" "$cur" ""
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
