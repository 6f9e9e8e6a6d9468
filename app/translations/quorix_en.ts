<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>CommandLine</name>
    <message>
        <source>quorix: 不明なオプションか引数です: %1
使えるオプションは quorix --help で表示されます
</source>
        <translation>quorix: unknown option or argument: %1
Try quorix --help for the options there are
</translation>
    </message>
    <message>
        <source>quorix: ディスプレイが見つかりません。デスクトップのセッションの中で起動してください
</source>
        <translation>quorix: no display was found. Start it from within a desktop session
</translation>
    </message>
    <message>
        <source>使い方: quorix [オプション]
NTP サーバの時刻にこのパソコンの時計を合わせるウィンドウを開きます。

  -h, --help     この説明を表示して終了します
  --version      バージョンを表示して終了します
  --check [-w 範囲] [-c 範囲] [-t 秒] [--json | --format prometheus] [サーバ...]
                 時計がどれだけ合っているかを調べて 1 行で示すだけで、何も変えません
                 (監視用。終了コード 0 正常、1 警告、2 危険、3 使い方の誤り。
                 -w と -c はずれとその誤差の和の範囲、既定は 0.5 秒と 1 秒。
                 複数のサーバは同時に問い合わせて一つの判定にします。
                 詳しくは quorix --check -h)

Qt の標準のオプション (-platform xcb、-style fusion、-reverse、-session など) も使えます。
ボタン、サーバ一覧、ログの意味は man quorix にあります。
</source>
        <translation>Usage: quorix [OPTION]
Opens a window that sets this computer&apos;s clock from an NTP server.

  -h, --help     show this help and exit
  --version      show the version and exit
  --check [-w RANGE] [-c RANGE] [-t SECONDS] [--json | --format prometheus] [SERVER...]
                 only finds out how right the clock is and says so in one line;
                 changes nothing (for monitoring: exit status 0 OK, 1 warning,
                 2 critical, 3 usage error; -w and -c are ranges for the offset and
                 its error together, 0.5 s and 1 s by default; several servers are
                 asked at once and give one verdict; more in quorix --check -h)

Qt&apos;s standard options (-platform xcb, -style fusion, -reverse, -session and the rest) are taken too.
The buttons, the server list and the log are described in man quorix.
</translation>
    </message>
</context>
<context>
    <name>FileError</name>
    <message>
        <source>ファイル %1 を作成できません</source>
        <translation>Cannot create the file %1</translation>
    </message>
    <message>
        <source>ファイル %1 は開けません</source>
        <translation>Cannot open the file %1</translation>
    </message>
    <message>
        <source>ストリームへの書き込みエラー</source>
        <translation>Error writing to the file</translation>
    </message>
    <message>
        <source>ストリームからの読み込みエラー</source>
        <translation>Error reading from the file</translation>
    </message>
    <message>
        <source>「%1」 はサーバ一覧のファイルの文字コードでは元のとおりに保存できないため、ファイルは変更しませんでした。この項目を 削除 すれば保存できます</source>
        <translation>“%1” cannot be saved as it is in the server list file&apos;s encoding, so the file was left unchanged. Delete that entry, and the list can be saved</translation>
    </message>
    <message>
        <source>ファイル %1 を作成できません
このファイルは読み取り専用です (このユーザーには書き込みの許可がありません)</source>
        <translation>Cannot create the file %1
The file is read-only (this user may not write it)</translation>
    </message>
    <message>
        <source>ファイル %1 を作成できません
このファイルのあるフォルダには書き込めません (読み取り専用か、書き込みの許可がありません)</source>
        <translation>Cannot create the file %1
Its folder cannot be written (read-only, or this user may not write it)</translation>
    </message>
</context>
<context>
    <name>SyncClock</name>
    <message>
        <source>Error: atexit(WSACleanup)失敗
</source>
        <translation>Error: could not arrange the network layer&apos;s release at exit
</translation>
    </message>
    <message>
        <source>Error: WinSockの初期化失敗
</source>
        <translation>Error: could not start the network layer
</translation>
    </message>
    <message>
        <source>Error: Socket作成失敗
</source>
        <translation>Error: could not create a socket
</translation>
    </message>
    <message>
        <source>名前の解決に失敗
</source>
        <translation>Name lookup failed
</translation>
    </message>
    <message>
        <source>Error: ホストアドレス取得失敗<byte value="xd"/>
</source>
        <translation>Error: could not get the host&apos;s address<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>Error: サーバへの送信失敗
</source>
        <translation>Error: could not send to the server
</translation>
    </message>
    <message>
        <source>Error: サーバからの受信失敗
</source>
        <translation>Error: could not receive from the server
</translation>
    </message>
    <message>
        <source>Error: タイムアウトしました
</source>
        <translation>Error: timed out
</translation>
    </message>
    <message>
        <source>Error: 時刻の取得を失敗
</source>
        <translation>Error: the reply carries no usable time
</translation>
    </message>
    <message>
        <source>
Error: 時刻の設定に失敗
</source>
        <translation>
Error: could not set the clock
</translation>
    </message>
    <message>
        <source>原因: 自動時刻同期が止まるのを待ちきれませんでした。もう一度補正してください
</source>
        <translation>Cause: automatic time synchronisation did not stop in time. Please correct again
</translation>
    </message>
    <message>
        <source>原因: 認証が取り消されたか、時刻を変更する権限がありません
</source>
        <translation>Cause: the authentication was cancelled, or you may not change the time
</translation>
    </message>
    <message>
        <source>原因: システムバスに時刻サービス (org.freedesktop.timedate1) がありません
</source>
        <translation>Cause: there is no time service (org.freedesktop.timedate1) on the system bus
</translation>
    </message>
    <message>
        <source>原因: 時刻サービスが時間内に応答しませんでした
</source>
        <translation>Cause: the time service did not answer in time
</translation>
    </message>
    <message>
        <source>時計は正確です (ずれは 0.5 秒未満)。このまま自動時刻同期が時計を合わせ続けます
</source>
        <translation>The clock is right (off by less than 0.5 seconds). Automatic time synchronisation keeps it so
</translation>
    </message>
    <message>
        <source>補正しませんでした。時計は自動時刻同期に任せたままです
</source>
        <translation>The clock was not corrected. Automatic time synchronisation keeps looking after it
</translation>
    </message>
    <message>
        <source>補正を取りやめました (ウィンドウが閉じられました)
</source>
        <translation>Correction cancelled (the window was closed)
</translation>
    </message>
    <message>
        <source>原因: サーバ名が入力されていません
</source>
        <translation>Cause: no server name was entered
</translation>
    </message>
    <message>
        <source>Error: NTS の鍵交換に失敗
</source>
        <translation>Error: the NTS key exchange failed
</translation>
    </message>
    <message>
        <source>Error: NTS で認証できる応答がありません
</source>
        <translation>Error: no reply that NTS can authenticate
</translation>
    </message>
    <message>
        <source>原因: nts://ホスト名 か nts://ホスト名:ポート の形で入力してください (IPv6 アドレスは [ ] で囲みます)
</source>
        <translation>Cause: enter nts://HOST or nts://HOST:PORT (an IPv6 address in [ ])
</translation>
    </message>
    <message>
        <source>原因: サーバ証明書の発行者が信頼されていません
</source>
        <translation>Cause: the server certificate&apos;s issuer is not trusted
</translation>
    </message>
    <message>
        <source>原因: サーバ証明書は別の名前のものです
</source>
        <translation>Cause: the server certificate is for another name
</translation>
    </message>
    <message>
        <source>原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。時計が大きくずれているかもしれません。一度だけ nts:// を付けずにサーバ名を入れて補正し、それからもう一度試してください
</source>
        <translation>Cause: the server certificate is not valid at this computer&apos;s current time. The clock may be far off. Correct once with the server&apos;s name without nts://, then try again
</translation>
    </message>
    <message>
        <source>原因: 鍵交換が時間内に終わりませんでした
</source>
        <translation>Cause: the key exchange did not finish in time
</translation>
    </message>
    <message>
        <source>原因: サーバが鍵交換を断りました
</source>
        <translation>Cause: the server refused the key exchange
</translation>
    </message>
    <message>
        <source>原因: サーバと共通のプロトコルか暗号方式がありません
</source>
        <translation>Cause: the server has no protocol or cipher in common with this program
</translation>
    </message>
    <message>
        <source>原因: サーバの鍵交換の応答が正しくありません
</source>
        <translation>Cause: the server&apos;s key exchange answer is not valid
</translation>
    </message>
    <message>
        <source>原因: 応答を認証できませんでした (別の送り手か、途中で書き換えられた応答です)
</source>
        <translation>Cause: the reply could not be authenticated (another sender, or a reply changed on the way)
</translation>
    </message>
    <message>
        <source>原因: サーバが NTS の要求を断りました (NTSN)
</source>
        <translation>Cause: the server refused the NTS request (NTSN)
</translation>
    </message>
    <message>
        <source>原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。時刻を確かめる Roughtime サーバから正しく署名された応答が %1 件しかありません (%2 件必要)。時計は変更しません
</source>
        <translation>Cause: the server certificate is not valid at this computer&apos;s current time, and only %1 validly signed answers came from the Roughtime servers that check the time (%2 needed). The clock is left alone
</translation>
    </message>
    <message>
        <source>原因: 問い合わせ先ではないアドレスからの応答だけが届きました
</source>
        <translation>Cause: only replies from addresses other than the one asked came
</translation>
    </message>
    <message>
        <source>原因: この要求への応答ではないデータグラムだけが届きました
</source>
        <translation>Cause: only datagrams that do not answer this request came
</translation>
    </message>
    <message>
        <source>「%1」</source>
        <translation>“%1”</translation>
    </message>
    <message>
        <source>「%1…」</source>
        <translation>“%1…”</translation>
    </message>
    <message>
        <source>原因: %1 という名前は見つかりません
</source>
        <translation>Cause: no name %1 was found
</translation>
    </message>
    <message>
        <source>原因: %1 を問い合わせたネームサーバが %2 秒以内に応答しませんでした
</source>
        <translation>Cause: the name server asked for %1 did not answer within %2 seconds
</translation>
    </message>
    <message>
        <source>原因: %1 はホスト名として使えない文字を含んでいます
</source>
        <translation>Cause: %1 holds characters no host name may hold
</translation>
    </message>
    <message>
        <source>原因: %1 を引けませんでした (名前解決の設定を確認してください)
</source>
        <translation>Cause: %1 could not be looked up (check the name service&apos;s settings)
</translation>
    </message>
    <message>
        <source>原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。Roughtime サーバ %1 と %2 の時刻が食い違っているため、どちらも信用できません。時計は変更しません
</source>
        <translation>Cause: the server certificate is not valid at this computer&apos;s current time, and the Roughtime servers %1 and %2 contradict each other, so neither is believed. The clock is left alone
</translation>
    </message>
    <message>
        <source>原因: サーバ証明書は Roughtime サーバが保証した時刻 (%1) でも有効ではありません
</source>
        <translation>Cause: the server certificate is not valid even at the time the Roughtime servers vouch for (%1)
</translation>
    </message>
    <message>
        <source>Roughtime サーバの一覧 %1 を読めませんでした
</source>
        <translation>Could not read the Roughtime server list %1
</translation>
    </message>
    <message>
        <source>Roughtime サーバの一覧 %1 の %2 行目を読み飛ばしました: %3
</source>
        <translation>Passed over line %2 of the Roughtime server list %1: %3
</translation>
    </message>
    <message>
        <source>原因: %1 は長すぎます (%2 バイト、%3 バイトまで)
</source>
        <translation>Cause: %1 is too long (%2 bytes, at most %3)
</translation>
    </message>
    <message>
        <source>ローカル時刻     %1</source>
        <translation>Computer time    %1</translation>
    </message>
    <message>
        <source>NTPサーバ時刻 %1</source>
        <translation>NTP server time  %1</translation>
    </message>
    <message>
        <source>問い合わせ先: %1 ポート %2
</source>
        <translation>Asked: %1 port %2
</translation>
    </message>
    <message>
        <source>問い合わせ先: %1 (%2) ポート %3
</source>
        <translation>Asked: %1 (%2) port %3
</translation>
    </message>
    <message>
        <source>NTS で認証された応答です: %1
</source>
        <translation>Reply authenticated with NTS: %1
</translation>
    </message>
    <message>
        <source>証明書の有効期間は Roughtime サーバが保証した時刻で確かめました: %1
</source>
        <translation>The certificate was checked at the time these Roughtime servers vouch for: %1
</translation>
    </message>
    <message>
        <source>受信ポート番号の指定に失敗
</source>
        <translation>Could not use the local port; another one is used
</translation>
    </message>
    <message>
        <source>原因: 認証に使うライブラリを読み込めませんでした (%1)
</source>
        <translation>Cause: the library used for authentication could not be loaded (%1)
</translation>
    </message>
    <message>
        <source>Error: サーバのアドレスごとの時刻が一致しません
</source>
        <translation>Error: the server&apos;s addresses disagree on the time
</translation>
    </message>
    <message>
        <source>原因: 応答したアドレスの過半数が一致する時刻がないため、時計は変更しません: %1
</source>
        <translation>Cause: no time is shared by a majority of the addresses that answered, so the clock is left as it is: %1
</translation>
    </message>
    <message>
        <source>Error: NTS サーバの時刻が Roughtime サーバの保証した時刻と一致しません
</source>
        <translation>Error: the NTS server&apos;s time disagrees with the time the Roughtime servers vouched for
</translation>
    </message>
    <message>
        <source>原因: NTS サーバ %1 の時刻のずれは %2 秒、Roughtime サーバ (%3) が保証したずれは %4 秒から %5 秒です。時計は変更しません
</source>
        <translation>Cause: the NTS server %1 puts the offset at %2 s; the Roughtime servers (%3) vouched for %4 s to %5 s. The clock is left as it is
</translation>
    </message>
    <message>
        <source>%1 (%2 秒)</source>
        <translation>%1 (%2 s)</translation>
    </message>
    <message>
        <source>%1  (%2 台中 %3 台が応答、%4 台が一致)
</source>
        <translation>%1  (%3 of %2 addresses answered, %4 agreed)
</translation>
    </message>
    <message>
        <source>多数と一致しなかったアドレス (時刻の正しくないサーバかもしれません): %1
</source>
        <translation>Outside the majority (these servers may be giving a wrong time): %1
</translation>
    </message>
    <message>
        <source>Error: 自動時刻同期を有効に戻せませんでした。デスクトップの「日付と時刻」の設定で時刻の自動設定を有効にしてください (端末では timedatectl set-ntp true)
</source>
        <translation>Error: automatic synchronisation could not be turned back on. Turn on setting the time automatically in the desktop&apos;s Date &amp; Time settings (in a terminal: timedatectl set-ntp true)
</translation>
    </message>
    <message>
        <source>自動時刻同期は有効に戻しました
</source>
        <translation>Automatic synchronisation is on again
</translation>
    </message>
    <message>
        <source>改行</source>
        <translation>line break</translation>
    </message>
    <message>
        <source>タブ</source>
        <translation>tab</translation>
    </message>
    <message>
        <source>制御文字</source>
        <translation>control character</translation>
    </message>
    <message>
        <source>原因: サーバ名に%1 (%2) が含まれています
</source>
        <translation>Cause: the server name contains a %1 (%2)
</translation>
    </message>
    <message>
        <source>原因: サーバ自身の時計が同期していません
</source>
        <translation>Cause: the server&apos;s own clock is not synchronised
</translation>
    </message>
    <message>
        <source>原因: 問い合わせが多すぎるとサーバに断られました (Kiss-o&apos;-Death RATE)。しばらく待ってから補正してください
</source>
        <translation>Cause: the server refused, being asked too often (Kiss-o&apos;-Death RATE). Wait a while before correcting again
</translation>
    </message>
    <message>
        <source>原因: このサーバはこのパソコンからの問い合わせを断っています (Kiss-o&apos;-Death %1)。別のサーバを選んでください
</source>
        <translation>Cause: this server refuses requests from this computer (Kiss-o&apos;-Death %1). Choose another server
</translation>
    </message>
    <message>
        <source>原因: サーバが時刻を返さずに断りました (Kiss-o&apos;-Death %1)
</source>
        <translation>Cause: the server refused without giving a time (Kiss-o&apos;-Death %1)
</translation>
    </message>
    <message>
        <source>原因: 応答にこのパソコンで使える時刻が入っていません
</source>
        <translation>Cause: the reply holds no time this computer can use
</translation>
    </message>
    <message>
        <source>Error: 時刻を測り直せなかったため、時計は変更しません
</source>
        <translation>Error: the time could not be measured again, so the clock is left as it is
</translation>
    </message>
    <message>
        <source>原因: %1 を問い合わせるネームサーバに届かないか、すぐに断られました。このパソコンがネットワークにつながっているか確かめてください
</source>
        <translation>Cause: the name server to ask for %1 could not be reached, or turned the question away at once. Check that this computer is connected to a network
</translation>
    </message>
    <message>
        <source>原因: サーバのネットワークへの経路がありません。このパソコンがネットワークにつながっているか確かめてください
</source>
        <translation>Cause: there is no route to the server&apos;s network. Check that this computer is connected to a network
</translation>
    </message>
    <message>
        <source>原因: サーバに届きません (ホストに到達できません)
</source>
        <translation>Cause: the server cannot be reached (host unreachable)
</translation>
    </message>
    <message>
        <source>原因: このパソコンのファイアウォールが送信を許していません
</source>
        <translation>Cause: this computer&apos;s firewall does not allow the request to be sent
</translation>
    </message>
    <message>
        <source>原因: このパソコンからは送れないアドレスです (このパソコンにないアドレスファミリーか、ブロードキャスト)
</source>
        <translation>Cause: this computer cannot send to that address (an address family it does not have, or a broadcast address)
</translation>
    </message>
    <message>
        <source>原因: システムが送信を断りました
</source>
        <translation>Cause: the system refused to send the request
</translation>
    </message>
    <message>
        <source>Error: nts:// の後のサーバの指定が正しくありません
</source>
        <translation>Error: the server after nts:// is not given correctly
</translation>
    </message>
    <message>
        <source>原因: ポート番号 %1 はありません (ポートは 1 から 65535 までです)
</source>
        <translation>Cause: there is no port %1 (ports go from 1 to 65535)
</translation>
    </message>
    <message>
        <source>原因: このプログラムはいつもポート %1 (UDP) に問い合わせるため、ポート番号は付けられません。%2 とだけ入力してください
</source>
        <translation>Cause: this program always asks port %1 (UDP), so no port can be given. Enter %2 alone
</translation>
    </message>
    <message>
        <source>原因: 鍵交換のサーバ %1 のポート %2 に接続できません
</source>
        <translation>Cause: cannot connect to port %2 of the key exchange server %1
</translation>
    </message>
    <message>
        <source>%1  (%2 台に問い合わせ、%3 台の一致で決定)
</source>
        <translation>%1  (%2 addresses asked, decided by %3 that agreed)
</translation>
    </message>
    <message>
        <source>応答しなかったアドレス: %1
</source>
        <translation>Addresses that did not answer: %1
</translation>
    </message>
    <message>
        <source>自動時刻同期は有効のままです
</source>
        <translation>Automatic time synchronisation stayed on
</translation>
    </message>
    <message>
        <source>原因: 時刻サービス自身に時計を変更する権限がありません (コンテナの中など)
</source>
        <translation>Cause: the time service itself may not change the clock (inside a container, for instance)
</translation>
    </message>
    <message>
        <source>測り直した結果: %1</source>
        <translation>Measured again: %1</translation>
    </message>
    <message>
        <source>測り直したずれ (%2 秒) は %3 秒前の最初のずれ (%1 秒) と、その間に時計が進み方の違いでずれうる幅を超えて食い違います。その間に時計が合わせられたようです
</source>
        <translation>The offset measured again (%2 s) differs from the first, %3 s earlier (%1 s), by more than a clock can drift in that time: the clock seems to have been set meanwhile
</translation>
    </message>
    <message>
        <source>Error: 測り直すと、最初に応答したアドレスの過半数から一致する時刻が得られなかったため、時計は変更しません: %1
</source>
        <translation>Error: measured again, no time was agreed by a majority of the addresses that answered first, so the clock is left as it is: %1
</translation>
    </message>
    <message>
        <source>測り直すと、時計はすでに正確でした (ずれは 0.5 秒未満)。待っている間に時計が合わせられたので、変更しません
</source>
        <translation>Measured again, the clock is already right (off by less than 0.5 s): it was set while this step waited, so it is left as it is
</translation>
    </message>
    <message>
        <source>補正しませんでした。時計は変更していません
</source>
        <translation>Not set. The clock is left as it is
</translation>
    </message>
    <message>
        <source>Error: サーバの時刻 (%1) はこのプログラムが作られた時刻 (%2) より前なので、正しい時刻ではありません。時計は変更しません
</source>
        <translation>Error: the server&apos;s time (%1) is earlier than this program was built (%2), so it cannot be right. The clock is left as it is
</translation>
    </message>
    <message>
        <source>時刻印が往復の時間と矛盾するアドレス (正しく動いていないサーバです。使いません): %1
</source>
        <translation>Addresses whose time stamps contradict the round trip (a server that is not working right; not used): %1
</translation>
    </message>
    <message>
        <source>%1 (誤差 %2 秒)</source>
        <translation>%1 (error %2 s)</translation>
    </message>
    <message>
        <source>%1 (往復 %2 秒)</source>
        <translation>%1 (round trip %2 s)</translation>
    </message>
    <message>
        <source>原因: 入力欄に %1 行のサーバ名が入っています。問い合わせるサーバを 1 つだけ入れてください (追加 なら 1 行ずつ一覧に加えます)
</source>
        <translation>Cause: the field holds %1 lines of server names. Enter the one server to ask (Add adds them to the list one a line)
</translation>
    </message>
    <message>
        <source>原因: ネームサーバは応答しましたが、%1 については答えられませんでした (SERVFAIL など、ネームサーバの側の失敗です)。しばらく待ってから試すか、別のサーバ名を使ってください
</source>
        <translation>Cause: the name server answered, but could not answer for %1 (SERVFAIL or the like, a failure on the name server&apos;s side). Try again later, or use another server name
</translation>
    </message>
    <message>
        <source>原因: どのアドレスからも応答がありません。このネットワークが NTP (UDP ポート %1) を通さないのかもしれません (公衆無線 LAN や会社のファイアウォールなど)。別のネットワークで試すか、ネットワークの管理者に尋ねてください
</source>
        <translation>Cause: no address answered at all. This network may not let NTP (UDP port %1) through (a public Wi-Fi, a company firewall). Try another network, or ask the network&apos;s administrator
</translation>
    </message>
    <message>
        <source>%1 への送信:
</source>
        <translation>Sending to %1:
</translation>
    </message>
    <message>
        <source>時刻のずれ %1 秒 (±%4 秒)  往復 %2 秒  応答 %3
</source>
        <translation>Offset %1 s (±%4 s)  round trip %2 s  answered by %3
</translation>
    </message>
    <message>
        <source>応答は届いたが使えなかったアドレス: %1 (%2)
</source>
        <translation>Addresses whose replies came but could not be used: %1 (%2)
</translation>
    </message>
    <message>
        <source><byte value="xd"/>
NTPサーバの時刻に同期しました。時計は今 ±%1 秒以内で正確です</source>
        <translation><byte value="xd"/>
The clock is set to the NTP server&apos;s time, now right to within ±%1 s</translation>
    </message>
    <message>
        <source>Error: 確かめたずれとは違うずれで時計を合わせることはしないので、時計は変更しません。もう一度 補正 を押すと、今のずれで改めて確かめます
</source>
        <translation>Error: the clock is not set by an offset other than the one confirmed, so it was left as it was. Press Correct again to confirm the offset as it is now
</translation>
    </message>
    <message>
        <source>時刻の誤差 (往復の半分とサーバ自身が示す誤差) が 1.5 秒を超えるアドレス (時計を合わせられるほど時刻を知らないサーバです。使いません): %1
</source>
        <translation>Addresses whose error (half the round trip and the error the server states of its own) is above 1.5 s (they do not know the time well enough to set a clock by; not used): %1
</translation>
    </message>
    <message>
        <source>時刻は HTTPS で %1 の Date ヘッダから測りました (1 秒単位の時刻を %2 回読んで幅を絞りました)
</source>
        <translation>Time measured over HTTPS from the Date header of %1 (a time in whole seconds read %2 times to narrow it down)
</translation>
    </message>
    <message>
        <source>Error: HTTPS で時刻を得られませんでした
</source>
        <translation>Error: no time could be had over HTTPS
</translation>
    </message>
    <message>
        <source>原因: %1 として応答したのは別のサーバです (証明書が合わないか、別のホストへ転送されました)。ホテルや駅の Wi-Fi などのログインページかもしれません。ブラウザを開いてログインしてから、もう一度 補正 を押してください
</source>
        <translation>Cause: another server answered as %1 (its certificate does not match, or it redirected to another host). It may be the login page of a hotel or station Wi-Fi: open the browser, log in, then press Correct again
</translation>
    </message>
    <message>
        <source>原因: %1 のポート %2 (HTTPS) に接続できません
</source>
        <translation>Cause: no connection to port %2 (HTTPS) of %1
</translation>
    </message>
    <message>
        <source>原因: HTTPS のサーバが時間内に応答しませんでした
</source>
        <translation>Cause: the HTTPS server did not answer in time
</translation>
    </message>
    <message>
        <source>原因: サーバの応答に使える Date ヘッダがありません (%1)
</source>
        <translation>Cause: the server&apos;s answer has no Date header to use (%1)
</translation>
    </message>
    <message>
        <source>原因: HTTPS でサーバと通信できませんでした
</source>
        <translation>Cause: the exchange with the server over HTTPS failed
</translation>
    </message>
    <message>
        <source>原因: 証明書を確かめられません
</source>
        <translation>Cause: the certificate cannot be verified
</translation>
    </message>
    <message>
        <source>原因: 別のホストへ転送されました
</source>
        <translation>Cause: redirected to another host
</translation>
    </message>
    <message>
        <source>原因: 使える Date ヘッダがありません
</source>
        <translation>Cause: no Date header to use
</translation>
    </message>
    <message>
        <source>原因: HTTPS の通信に失敗しました
</source>
        <translation>Cause: the HTTPS exchange failed
</translation>
    </message>
    <message>
        <source>原因: https://ホスト名 か https://ホスト名:ポート の形で入力してください (IPv6 アドレスは [ ] で囲みます)
</source>
        <translation>Cause: enter https://HOST or https://HOST:PORT (an IPv6 address in [ ])
</translation>
    </message>
    <message>
        <source>NTP の応答がどのアドレスからもないため、HTTPS の Web サーバで時刻を測ります: %1
</source>
        <translation>No address answered over NTP, so the time is measured from web servers over HTTPS: %1
</translation>
    </message>
    <message>
        <source>原因: HTTPS の Web サーバの名前をどれも解決できませんでした (%1)
</source>
        <translation>Cause: none of the web servers&apos; names could be looked up (%1)
</translation>
    </message>
    <message>
        <source>HTTPSサーバ時刻 %1</source>
        <translation>HTTPS server time %1</translation>
    </message>
    <message>
        <source>HTTPS はプロキシ %1 を通します
</source>
        <translation>HTTPS goes through the proxy %1
</translation>
    </message>
    <message>
        <source>プロキシの設定 (https_proxy=%1) は http://ホスト名:ポート の形ではないため、使わずに直接つなぎます
</source>
        <translation>The proxy setting (https_proxy=%1) is not of the form http://HOST:PORT, so it is not used: connecting directly
</translation>
    </message>
    <message>
        <source>原因: プロキシ %1 の名前を解決できません
</source>
        <translation>Cause: the proxy %1&apos;s name cannot be looked up
</translation>
    </message>
    <message>
        <source>原因: プロキシ %1 に接続できません
</source>
        <translation>Cause: no connection to the proxy %1
</translation>
    </message>
    <message>
        <source>原因: プロキシ %1 が HTTPS の接続を断りました (%2)
</source>
        <translation>Cause: the proxy %1 refused the HTTPS connection (%2)
</translation>
    </message>
    <message>
        <source>原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。時計が大きくずれているかもしれません
</source>
        <translation>Cause: the server&apos;s certificate is not valid at this computer&apos;s present time. The clock may be far off
</translation>
    </message>
    <message>
        <source>Error: HTTPS で測った時刻が Roughtime サーバの保証した時刻と一致しません
</source>
        <translation>Error: the time measured over HTTPS does not agree with the time the Roughtime servers vouched for
</translation>
    </message>
    <message>
        <source>原因: %1 で測ったずれは %2 秒、Roughtime サーバ (%3) が保証したずれは %4 秒から %5 秒です。時計は変更しません
</source>
        <translation>Cause: the offset measured with %1 is %2 s; the Roughtime servers (%3) vouched for %4 s to %5 s. The clock is left alone
</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>補正</source>
        <translation>Correct</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>メモ消去</source>
        <translation>Clear log</translation>
    </message>
    <message>
        <source>追加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>ＨＥＬＰ</source>
        <translation>HELP</translation>
    </message>
    <message>
        <source>日</source>
        <translation>Sun</translation>
    </message>
    <message>
        <source>月</source>
        <translation>Mon</translation>
    </message>
    <message>
        <source>火</source>
        <translation>Tue</translation>
    </message>
    <message>
        <source>水</source>
        <translation>Wed</translation>
    </message>
    <message>
        <source>木</source>
        <translation>Thu</translation>
    </message>
    <message>
        <source>金</source>
        <translation>Fri</translation>
    </message>
    <message>
        <source>土</source>
        <translation>Sat</translation>
    </message>
    <message>
        <source>ログ</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>はい</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>いいえ</source>
        <translation>No</translation>
    </message>
    <message>
        <source>サーバの削除</source>
        <translation>Delete a server</translation>
    </message>
    <message>
        <source>一覧で選ばれている「%1」を削除しますか?</source>
        <translation>Delete “%1”, the entry selected in the list?</translation>
    </message>
    <message>
        <source>入力欄に表示されている「%1」ではなく、選ばれている項目が削除されます。</source>
        <translation>The selected entry is deleted, not “%1” shown in the entry field.</translation>
    </message>
    <message>
        <source>「%1」</source>
        <translation>“%1”</translation>
    </message>
    <message>
        <source>時刻の補正</source>
        <translation>Correct the time</translation>
    </message>
    <message>
        <source>この時計はシステムの自動時刻同期が合わせています。今すぐ補正すると、自動時刻同期をいったん止めて時計を合わせ、すぐにまた有効にします (パスワードを聞かれることがあります)。

今すぐ補正しますか?</source>
        <translation>The system&apos;s automatic time synchronisation looks after this clock. To correct it now, automatic synchronisation is paused, the clock is set, and synchronisation is turned back on at once (you may be asked for a password).

Correct the clock now?</translation>
    </message>
    <message>
        <source>「%1」 (%2)</source>
        <translation>“%1” (%2)</translation>
    </message>
    <message>
        <source>追加できません: %1 はサーバ一覧のファイル (コードページ 932) に保存できません
</source>
        <translation>Cannot add: %1 cannot be saved in the server list file (code page 932)
</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>補正中です</source>
        <translation>Correcting</translation>
    </message>
    <message>
        <source>前回の補正で止めたままになっていた自動時刻同期を有効に戻しました
</source>
        <translation>Automatic synchronisation, left off by an earlier correction that never finished, is on again
</translation>
    </message>
    <message>
        <source>Error: 前回の補正で止めた自動時刻同期を有効に戻せませんでした。デスクトップの「日付と時刻」の設定で時刻の自動設定を有効にしてください (端末では timedatectl set-ntp true)
</source>
        <translation>Error: automatic synchronisation, left off by an earlier correction, could not be turned back on. Turn on setting the time automatically in the desktop&apos;s Date &amp; Time settings (in a terminal: timedatectl set-ntp true)
</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 seconds</translation>
    </message>
    <message>
        <source>%1 分 %2 秒</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1 時間</source>
        <comment>one hour</comment>
        <translation>%1 hour</translation>
    </message>
    <message>
        <source>%1 時間</source>
        <translation>%1 hours</translation>
    </message>
    <message>
        <source>%1 時間 %2 分</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>%1 日 (%2 秒)</source>
        <comment>one day</comment>
        <translation>%1 day (%2 seconds)</translation>
    </message>
    <message>
        <source>%1 日 (%2 秒)</source>
        <translation>%1 days (%2 seconds)</translation>
    </message>
    <message>
        <source>%1 年 (%2 秒)</source>
        <comment>one year</comment>
        <translation>%1 year (%2 seconds)</translation>
    </message>
    <message>
        <source>%1 年 (%2 秒)</source>
        <translation>%1 years (%2 seconds)</translation>
    </message>
    <message>
        <source>このパソコンの時計は %1 より %2遅れています。</source>
        <translation>This computer&apos;s clock is %2 behind %1.</translation>
    </message>
    <message>
        <source>このパソコンの時計は %1 より %2進んでいます。</source>
        <translation>This computer&apos;s clock is %2 ahead of %1.</translation>
    </message>
    <message>
        <source>補正すると、時計は %1 になります。</source>
        <translation>Once set, the clock will show %1.</translation>
    </message>
    <message>
        <source>この時計はシステムの自動時刻同期が合わせていて、システムは同期済みだと言っています。システムのサーバとこのサーバの時刻が %1食い違っているので、正しくないのはこのサーバのほうかもしれません。

それでも自動時刻同期をいったん止めて、このサーバの時刻に合わせますか?</source>
        <translation>The system&apos;s automatic synchronisation keeps this clock, and the system says it is synchronised. The system&apos;s servers and this server disagree by %1, so it may well be this server that is wrong.

Pause automatic synchronisation and set the clock to this server&apos;s time all the same?</translation>
    </message>
    <message>
        <source>大きなずれなので、合わせる前に確かめています。自動時刻同期が有効なときは、いったん止めて時計を合わせ、すぐにまた有効にします (パスワードを聞かれることがあります)。

時計を合わせますか?</source>
        <translation>An offset this large is asked about before the clock is set. Where automatic synchronisation is on, it is paused for the step and turned back on at once (a password may be asked).

Set the clock?</translation>
    </message>
    <message>
        <source>サーバ一覧は空です。最初の一覧に戻すには、ファイル %1 を消してから起動し直してください
</source>
        <translation>The server list is empty. To get the first list back, delete the file %1 and start the program again
</translation>
    </message>
    <message>
        <source>追加できません: サーバ名が入力されていません
</source>
        <translation>Cannot add: no server name was entered
</translation>
    </message>
    <message>
        <source>追加できません: %1
</source>
        <translation>Cannot add: %1
</translation>
    </message>
    <message>
        <source>%1 はすでに一覧にあります
</source>
        <translation>%1 is already in the list
</translation>
    </message>
    <message>
        <source>サーバ一覧に追加しました: %1
</source>
        <translation>Added to the server list: %1
</translation>
    </message>
    <message>
        <source>サーバ一覧から削除しました: 「%1」
</source>
        <translation>Deleted from the server list: “%1”
</translation>
    </message>
    <message>
        <source>%1 日 %2 時間 (%3 秒)</source>
        <comment>one day</comment>
        <translation>%1 day %2 h (%3 seconds)</translation>
    </message>
    <message>
        <source>%1 日 %2 時間 (%3 秒)</source>
        <translation>%1 days %2 h (%3 seconds)</translation>
    </message>
    <message>
        <source>ずれがほぼ時間の単位でちょうどなので、タイムゾーンの設定の誤りか、ハードウェアクロックを現地時刻で保っていることが原因かもしれません。補正する前に、デスクトップの「日付と時刻」の設定でタイムゾーンが正しいか確かめてください。</source>
        <translation>The offset is close to whole hours: a wrong time zone setting, or a hardware clock kept in local time, is the usual cause. Before correcting, check the time zone in the desktop&apos;s Date &amp; Time settings.</translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>Ｈｅｌｐ</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>ＯＫ</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>ヘルプ</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>Ｑｕｏｒｉｘ&#x3000;ｖｅｒ&#x3000;1.00&#x3000;2005.12.30
自宅のLinuxマシンの助けを借りて、パソコンの時計を合わせるためのプログラムです。
自宅のLinuxマシンのOSをバージョンアップしたら時刻サービスが無くなり、以前の時計合わせのプログラムは外部のサーバなしでは使えなくなりました。
そこで、自宅のLinuxマシンのNTPサーバから時計を合わせるために、このプログラムを作りました。

追加ボタン&#x3000;：&#x3000;ＣｏｍｂｏＢｏｘのテキスト&#x3000;ボックスに表示されているサ－バが追加される
削除ボタン&#x3000;：&#x3000;ＣｏｍｂｏＢｏｘの一覧で選ばれているサ－バが削除される
補正ボタン&#x3000;：&#x3000;自動時刻同期が有効でずれが０．５秒以上なら、止めて合わせる前に尋ねる
ずれの&#x3000;±&#x3000;：&#x3000;本当のずれはこの幅の中にあり、補正した時計はこの幅以内で正確
サ－バのデ－タは&#x3000;%1&#x3000;に保存し
このファイルを消して起動し直せば、最初の一覧に戻る
</source>
        <translation>Quorix ver 1.00 2005.12.30
A program to set the computer&apos;s clock with the help of a Linux machine at home.
An upgrade took the time service off the Linux machine at home, and the old clock-setting program needed an outside server.
So this program sets the clock from that machine&apos;s NTP server.

Add button: adds the server shown in the ComboBox&apos;s text box
Delete button: deletes the server selected in the ComboBox&apos;s list
Correct button: asks first if automatic sync is on and 0.5 s or more off
± after the offset: the true offset lies within it, and a corrected clock is right to within it
The server data is saved in %1;
delete that file and start again to get the first list back
</translation>
    </message>
</context>
</TS>
