// Where the page's dialogs are drawn: a section of its own at the end of the body. Inside it a dialog's
// header and footer belong to the dialog, where directly in the body they would count as a second
// banner and footer of the page for assistive technology.
const HOST_ID = 'kvx-dialogs';

export function dialogHost(): HTMLElement {
    let host = document.getElementById(HOST_ID);
    if (!host) {
        host = document.createElement('section');
        host.id = HOST_ID;
        document.body.appendChild(host);
    }
    return host;
}
